// The readable form in which the page shows what a program writes: each CR LF is a line end,
// and every other byte a page does not show as text (a zero byte, a lone CR, another control
// code) stands as its ASCII name in angle brackets (a zero byte as "<NUL>"), which any font
// shows; other bytes are shown as the characters of their codes. The downloads keep the bytes
// as written.

// Turns blocks of bytes into that text as they come; a CR at the end of a block waits for the
// next block, which tells whether it begins a CR LF.
export class ShownText {
  constructor() {
    this.heldReturn = false;
  }

  // The text of the next block.
  add(bytes) {
    let text = "";
    let i = 0;
    if (this.heldReturn) {
      this.heldReturn = false;
      if (bytes.length > 0 && bytes[0] === 10) {
        text += "\n";
        i = 1;
      } else if (bytes.length > 0) {
        text += picture(13);
      } else {
        this.heldReturn = true;
      }
    }
    for (; i < bytes.length; ++i) {
      const c = bytes[i];
      if (c === 13) {
        if (i + 1 === bytes.length) {
          this.heldReturn = true;
        } else if (bytes[i + 1] === 10) {
          text += "\n";
          ++i;
        } else {
          text += picture(c);
        }
      } else if (c === 9 || c === 10 || (c >= 32 && c !== 127)) {
        text += String.fromCharCode(c);
      } else {
        text += picture(c);
      }
    }
    return text;
  }

  // What remains when the output has ended: a CR that ended it.
  end() {
    const text = this.heldReturn ? picture(13) : "";
    this.heldReturn = false;
    return text;
  }
}

const kNames = [
  "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS", "HT", "LF", "VT", "FF", "CR", "SO", "SI",
  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB", "CAN", "EM", "SUB", "ESC", "FS", "GS", "RS", "US",
];

function picture(code) {
  return `<${code === 127 ? "DEL" : kNames[code]}>`;
}

// The readable form of a whole output.
export function shownText(bytes) {
  const shown = new ShownText();
  return shown.add(bytes) + shown.end();
}
