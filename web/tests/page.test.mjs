// The web page in a real headless browser, against the native programs of the same build:
// every program's bytes (screen, outfile.fil, PRIMESOUT.FIL) and what the page shows of them,
// a user's own list and prime list, a bad prime list's report and status, a stopped factor,
// mersenne's final screen on the terminal element, and factor with and without the
// cross-origin isolation headers. A screenshot of each program's page goes to the artifacts
// folder. Run by CTest under the wasm preset (node web/tests/page.test.mjs); exits with 77,
// skipped, when this machine lacks a part it needs.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { shownText } from "../shown.js";
import {
  artifacts,
  example,
  jobsList,
  launchBrowser,
  missingParts,
  openPage,
  readRun,
  runInPage,
  runNative,
  shownTerminalRows,
  startServer,
  terminalRows,
} from "./support.mjs";

const missing = missingParts();
if (missing.length > 0) {
  console.log(`SKIPPED: the web page's tests need ${missing.join(", ")}`);
  process.exit(77);
}

mkdirSync(artifacts, { recursive: true });
const bundled = { "nsin.fil": example("nsin.fil"), "primes.fil": example("primes.fil") };

let browser;
let isolatedServer;
let plainServer;
before(async () => {
  browser = await launchBrowser();
  isolatedServer = await startServer({ isolation: true });
  plainServer = await startServer({ isolation: false });
});
after(async () => {
  await browser?.close();
  isolatedServer?.stop();
  plainServer?.stop();
});

// The page's run of a program against the native run: the same status, the same bytes in every
// download, and the readable form of them on the page.
function assertSameRun(program, page, native) {
  assert.equal(page.state, "ended", page.statusText);
  assert.equal(page.status, native.status, page.statusText);
  assert.ok(page.downloads.screen, "the screen is offered as a download");
  assert.ok(page.downloads.screen.bytes.equals(native.screen), `${program}: the screen's bytes`);
  if (page.screenText !== null) assert.equal(page.screenText, shownText(native.screen));
  for (const [name, bytes] of Object.entries(native.files)) {
    assert.ok(page.downloads[name], `${program}: ${name} is offered as a download`);
    assert.ok(page.downloads[name].bytes.equals(bytes), `${program}: the bytes of ${name}`);
    assert.equal(page.downloads[name].name, name);
    if (name in page.views) assert.equal(page.views[name], shownText(bytes));
  }
}

async function withPage(server, program, work) {
  const context = await browser.newContext({ viewport: { width: 1100, height: 900 } });
  try {
    const page = await openPage(context, server.url, program);
    await work(page);
    assert.deepEqual(page.problems, [], "no error in the page's scripts");
  } finally {
    await context.close();
  }
}

describe("every program's bytes in the page are the native build's", () => {
  for (const program of ["primegen", "powdemo", "repdemo", "factor"]) {
    test(program, async () => {
      const files = program === "factor" ? bundled : {};
      const native = runNative(program, { files, args: program === "factor" ? ["--jobs", "1"] : [] });
      await withPage(isolatedServer, program, async (page) => {
        const run = await runInPage(page, program);
        assertSameRun(program, run, native);
        assert.match(run.statusText, /exit status 0; the run took \d+\.\d+ s/);
        await page.screenshot({ path: path.join(artifacts, `${program}.png`) });
      });
    });
  }

  test("the zero bytes and CR LF that powdemo and repdemo write are shown readably, kept in the downloads", async () => {
    for (const program of ["powdemo", "repdemo"]) {
      const native = runNative(program);
      assert.ok(native.screen.includes(0), `${program} writes a zero byte`);
      await withPage(plainServer, program, async (page) => {
        const run = await runInPage(page, program);
        assert.ok(run.downloads.screen.bytes.equals(native.screen));
        assert.ok(run.screenText.includes("<NUL>\n"), "a zero byte is shown by its name");
        assert.ok(!run.screenText.includes("\r") && !run.screenText.includes("\0"));
      });
    }
  });

  test("mersenne: the bytes, and the final screen rows as the terminal element shows them", async () => {
    const native = runNative("mersenne");
    await withPage(isolatedServer, "mersenne", async (page) => {
      const run = await runInPage(page, "mersenne");
      assertSameRun("mersenne", run, native);
      const rows = await shownTerminalRows(page);
      assert.deepEqual(rows, terminalRows(native.screen));
      assert.match(rows[20], /will give too large a Mersenne number\. Terminating\./);
      await page.screenshot({ path: path.join(artifacts, "mersenne.png") });
    });
  });
});

describe("factor", () => {
  test("a user's own list and prime list, opened as files", async () => {
    const folder = mkdtempSync(path.join(tmpdir(), "page-files-"));
    // A list with LF line ends, blanks and commas, and a prime list of the primes below 200.
    const list = Buffer.from("* mine\n  1000003\n11663\n1,000,073,001,431,003,663\n225643392347\n");
    const primes = Buffer.from(
      example("primes.fil").toString("latin1").split(/\r?\n/).filter((p) => p && Number(p) < 200).join("\r\n") + "\r\n",
    );
    writeFileSync(path.join(folder, "nsin.fil"), list);
    writeFileSync(path.join(folder, "primes.fil"), primes);
    const native = runNative("factor", { files: { "nsin.fil": list, "primes.fil": primes }, args: ["--jobs", "1"] });
    await withPage(isolatedServer, "factor", async (page) => {
      await page.setInputFiles("#factor-numbers-file", path.join(folder, "nsin.fil"));
      await page.setInputFiles("#factor-primes-file", path.join(folder, "primes.fil"));
      await page.waitForFunction(() => document.getElementById("factor-primes-source").textContent.startsWith("your"));
      assert.match(await page.textContent("#factor-numbers-source"), /your nsin\.fil \(\d+ bytes\)/);
      const run = await runInPage(page, "factor");
      assertSameRun("factor", run, native);
      // The list as typed in the page (line ends LF, as a text field gives them).
      await page.fill("#factor-numbers", "11663\n");
      const typed = runNative("factor", { files: { "nsin.fil": "11663\n", "primes.fil": primes }, args: ["--jobs", "1"] });
      assertSameRun("factor", await runInPage(page, "factor"), typed);
    });
  });

  test("a bad prime list: the program's report and its exit status, with one job and in threads", async () => {
    const folder = mkdtempSync(path.join(tmpdir(), "page-bad-"));
    const primes = Buffer.from("2\r\n3\r\nxyz\r\n");
    writeFileSync(path.join(folder, "primes.fil"), primes);
    const native = runNative("factor", { files: { "nsin.fil": example("nsin.fil"), "primes.fil": primes }, args: ["--jobs", "1"] });
    assert.notEqual(native.status, 0);
    // In threads the worker that meets the bad line ends its item's work by an exception, which
    // the browser build must catch as a host's does.
    for (const server of [plainServer, isolatedServer]) await withPage(server, "factor", async (page) => {
      await page.setInputFiles("#factor-primes-file", path.join(folder, "primes.fil"));
      await page.waitForFunction(() => document.getElementById("factor-primes-source").textContent.startsWith("your"));
      const run = await runInPage(page, "factor");
      assert.equal(run.state, "ended", run.statusText);
      assert.equal(run.status, native.status);
      assert.match(run.statusText, new RegExp(`exit status ${native.status}`));
      assert.ok(run.downloads.screen.bytes.equals(native.screen), "the screen up to the error");
      assert.ok(run.downloads["outfile.fil"].bytes.equals(native.files["outfile.fil"]), "outfile.fil up to the error");
      // The report, its error number included: the browser build reports an error by the
      // number and text of the Linux build.
      assert.equal(run.errorsText, shownText(native.errors));
      assert.match(run.errorsText, /^factor: run-time error: read an integer from "c:primes\.fil": invalid numeric format \[error 22\]\n$/);
      await page.screenshot({ path: path.join(artifacts, "factor-bad-prime-list.png") });
    });
  });

  test("a long list appears line by line, and a stopped run keeps what it had written", async () => {
    const list = jobsList();
    const native = runNative("factor", { files: { "nsin.fil": list, "primes.fil": example("primes.fil") }, args: ["--jobs", "1"] });
    const whole = shownText(native.screen);
    await withPage(plainServer, "factor", async (page) => {
      await page.fill("#factor-numbers", list.toString("latin1").replaceAll("\r\n", "\n"));
      await page.click("#factor button.run");
      // The screen's length, read while the program runs: it grows in many steps.
      const lengths = new Set();
      for (;;) {
        const length = await page.evaluate(() => document.querySelector("#factor pre.screen").textContent.length);
        if (length > 0) lengths.add(length);
        if (lengths.size >= 5 && length > whole.length / 4) break;
        assert.equal(await page.getAttribute("#factor", "data-state"), "running", "the run is still going");
        await page.waitForTimeout(20);
      }
      await page.click("#factor button.stop");
      assert.equal(await page.getAttribute("#factor", "data-state"), "stopped");
      const run = await readRun(page, "factor");
      assert.match(run.statusText, /stopped/);
      assert.ok(run.screenText.length > 0 && run.screenText.length < whole.length);
      assert.ok(whole.startsWith(run.screenText), "what is shown is the start of the native screen");
      await page.waitForTimeout(300);
      assert.equal((await readRun(page, "factor")).screenText, run.screenText, "nothing comes after the stop");
      assert.ok(await page.isEnabled("#factor button.run"), "it can run again");
    });
  });

  test("with the isolation headers: threads, the browser's CPUs as jobs by default, the same bytes", async () => {
    const list = jobsList();
    const files = { "nsin.fil": list, "primes.fil": example("primes.fil") };
    const native = runNative("factor", { files, args: ["--jobs", "1"] });
    await withPage(isolatedServer, "factor", async (page) => {
      assert.equal(await page.evaluate(() => self.crossOriginIsolated), true);
      const cpus = await page.evaluate(() => navigator.hardwareConcurrency);
      assert.equal(await page.inputValue("#factor-jobs"), String(cpus));
      await page.setInputFiles("#factor-numbers-file", { name: "nsin.fil", mimeType: "text/plain", buffer: list });
      await page.waitForFunction(() => document.getElementById("factor-numbers-source").textContent.startsWith("your"));
      const run = await runInPage(page, "factor");
      assertSameRun("factor", run, native);
      assert.match(run.statusText, new RegExp(`\\(${cpus} jobs, in threads\\)`));
      assert.match(await page.textContent("#isolation"), /cross-origin isolated: factor runs in threads/);
    });
  });

  test("without them: one job, the same bytes", async () => {
    const native = runNative("factor", { files: bundled, args: ["--jobs", "1"] });
    await withPage(plainServer, "factor", async (page) => {
      assert.equal(await page.evaluate(() => self.crossOriginIsolated), false);
      assert.equal(await page.inputValue("#factor-jobs"), "1");
      assert.ok(await page.isDisabled("#factor-jobs"));
      const run = await runInPage(page, "factor");
      assertSameRun("factor", run, native);
      assert.match(run.statusText, /\(one job\)/);
      assert.match(await page.textContent("#isolation"), /not cross-origin isolated: factor runs with one job/);
    });
  });
});
