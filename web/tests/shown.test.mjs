// The readable form of a program's bytes (web/shown.js), whole and in blocks cut anywhere: the
// page receives a program's output in the blocks it writes, and a CR LF may be cut between two.
import assert from "node:assert/strict";
import { test } from "node:test";

import { ShownText, shownText } from "../shown.js";

const bytes = (text) => Uint8Array.from(text, (c) => c.charCodeAt(0));

const cases = [
  ["CR LF is a line end", "one\r\ntwo\r\n", "one\ntwo\n"],
  ["a lone LF stays one", "one\ntwo", "one\ntwo"],
  ["a lone CR is named", "a\rb", "a<CR>b"],
  ["a CR before CR LF", "a\r\r\n", "a<CR>\n"],
  ["a CR at the very end", "a\r", "a<CR>"],
  ["a zero byte before CR LF, as powdemo writes it", "1073741824\0\r\n", "1073741824<NUL>\n"],
  ["other control codes and DEL", "\x1b[H\x7f\x1a", "<ESC>[H<DEL><SUB>"],
  ["a tab is text", "a\tb", "a\tb"],
  ["bytes above 127 by their codes", "\xe9", "\u00e9"],
  ["nothing", "", ""],
];

test("the readable form, whole and in every cut into two blocks and into single bytes", () => {
  for (const [name, written, shown] of cases) {
    assert.equal(shownText(bytes(written)), shown, name);
    for (let cut = 0; cut <= written.length; ++cut) {
      const stream = new ShownText();
      const text =
        stream.add(bytes(written.slice(0, cut))) + stream.add(bytes(written.slice(cut))) + stream.end();
      assert.equal(text, shown, `${name}, cut at ${cut}`);
    }
    const stream = new ShownText();
    let text = "";
    for (const c of written) text += stream.add(bytes(c)) + stream.add(new Uint8Array(0));
    assert.equal(text + stream.end(), shown, `${name}, byte by byte with empty blocks between`);
  }
});
