// Runs one program of the toolkit, built for the browser, in this Web Worker: one run per
// worker. The page posts
//   { script, args, files: { name: Uint8Array }, outputs: [name] }
// and the worker answers with
//   { type: "loaded", ms }                    the program is loaded, main() starts now
//   { type: "out", bytes } / { type: "err", bytes }
//                                             each block the program writes to standard output
//                                             or standard error, as it writes it
//   { type: "exit", status, ms, files: { name: Uint8Array } }
//                                             the exit status, the time from main() to the
//                                             end, and the output files the run left.
// Standard output and standard error are terminals to the program, as a console is: a
// program that writes a terminal line by line (factor, primegen) hands each line over at its
// end, so the page shows it at once.
"use strict";

// A terminal device of the virtual file system: what the program writes goes to the page as
// it is written, byte for byte; reading it gives the end of the file (no keyboard).
function terminalDevice(type) {
  return {
    open(stream) {
      stream.tty = { type };  // isatty() is true for it
      stream.seekable = false;
    },
    close() {},
    fsync() {},
    read() {
      return 0;
    },
    write(stream, buffer, offset, length) {
      // The block is copied out of the program's memory (shared memory when it has threads).
      const bytes = new Uint8Array(buffer.buffer, buffer.byteOffset + offset, length).slice();
      postMessage({ type, bytes }, [bytes.buffer]);
      return length;
    },
  };
}

self.onmessage = (event) => {
  const { script, args, files, outputs } = event.data;
  let started = 0;
  let ended = false;
  const finish = (status) => {
    if (ended) return;
    ended = true;
    const ms = performance.now() - started;
    const left = {};
    for (const name of outputs) {
      try {
        left[name] = Module.FS.readFile(name);
      } catch (error) {
        // The run did not create it.
      }
    }
    postMessage({ type: "exit", status, ms, files: left });
  };
  self.Module = {
    arguments: args,
    // The pthreads of a threaded program load this same script.
    mainScriptUrlOrBlob: new URL(script, self.location.href).href,
    preRun: [
      () => {
        const FS = Module.FS;
        // Standard output and standard error open /dev/tty and /dev/tty1: both become
        // terminals that post to the page.
        const devices = [
          ["/dev/tty", FS.makedev(64, 0), "out"],
          ["/dev/tty1", FS.makedev(64, 1), "err"],
        ];
        for (const [path, device, type] of devices) {
          FS.registerDevice(device, terminalDevice(type));
          FS.unlink(path);
          FS.mkdev(path, device);
        }
        for (const [name, bytes] of Object.entries(files)) FS.writeFile(name, bytes);
      },
    ],
    onRuntimeInitialized() {
      started = performance.now();
      postMessage({ type: "loaded", ms: started });
    },
    onExit: finish,
    onAbort(what) {
      postMessage({ type: "err", bytes: new TextEncoder().encode(`aborted: ${what}\n`) });
      finish(-1);
    },
    print() {},
    printErr() {},
  };
  importScripts(script);
};
