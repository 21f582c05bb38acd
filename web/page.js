// The page: one panel for each program, each run in a Web Worker of its own (worker.js), so
// the page stays responsive while it runs. What a program writes is shown as it writes it, in
// the readable form of shown.js (mersenne's screen on a terminal element instead), and kept
// byte for byte for the downloads.
import { ShownText } from "./shown.js";

// Where the page is served with the cross-origin isolation headers it can have threads:
// factor then runs in its threaded build, with several jobs.
const isolated = self.crossOriginIsolated === true;
const cpus = navigator.hardwareConcurrency || 1;

// The programs: the script each runs, the files it reads (filled in at each run), the files
// it leaves, and what its panel shows.
const programs = {
  factor: { outputs: ["outfile.fil"], shows: ["outfile.fil"] },
  mersenne: { outputs: [], shows: [], terminal: true },
  primegen: { outputs: ["PRIMESOUT.FIL"], shows: [] },
  powdemo: { outputs: [], shows: [] },
  repdemo: { outputs: [], shows: [] },
};

// Bytes of a file the page serves.
async function served(name) {
  const response = await fetch(name);
  if (!response.ok) throw new Error(`${name}: ${response.status}`);
  return new Uint8Array(await response.arrayBuffer());
}

function element(tag, attributes = {}, text = "") {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
  if (text) node.textContent = text;
  return node;
}

function seconds(ms) {
  return `${(ms / 1000).toFixed(ms < 10000 ? 2 : 1)} s`;
}

// Replaces a download link's bytes.
function offer(link, bytes, name) {
  if (link.href) URL.revokeObjectURL(link.href);
  link.href = URL.createObjectURL(new Blob([bytes], { type: "application/octet-stream" }));
  link.download = name;
  link.textContent = `Download ${name} (${bytes.length} bytes)`;
}

function withoutOffer(link) {
  if (link.href) URL.revokeObjectURL(link.href);
  link.removeAttribute("href");
}

// Bytes as they come, joined.
class Bytes {
  constructor() {
    this.blocks = [];
    this.length = 0;
  }
  add(bytes) {
    this.blocks.push(bytes);
    this.length += bytes.length;
  }
  all() {
    const whole = new Uint8Array(this.length);
    let at = 0;
    for (const block of this.blocks) {
      whole.set(block, at);
      at += block.length;
    }
    return whole;
  }
}

// A <pre> that shows a program's output in its readable form as it comes, a frame at a time.
class ShownOutput {
  constructor(pre) {
    this.pre = pre;
    this.shown = new ShownText();
    this.pending = "";
    this.scheduled = false;
  }
  clear() {
    this.pre.textContent = "";
    this.shown = new ShownText();
    this.pending = "";
  }
  add(bytes) {
    this.pending += this.shown.add(bytes);
    if (!this.scheduled) {
      this.scheduled = true;
      requestAnimationFrame(() => this.flush());
    }
  }
  end() {
    this.pending += this.shown.end();
    this.flush();
  }
  flush() {
    this.scheduled = false;
    if (!this.pending) return;
    const pre = this.pre;
    const atBottom = pre.scrollTop + pre.clientHeight >= pre.scrollHeight - 4;
    pre.append(this.pending);
    this.pending = "";
    if (atBottom) pre.scrollTop = pre.scrollHeight;
  }
}

// One run of a program in a worker of its own; stop() ends it at once.
function run({ script, args, files, outputs, onLoaded, onOut, onErr, onExit, onFailure }) {
  const worker = new Worker("worker.js");
  worker.onmessage = ({ data }) => {
    if (data.type === "loaded") onLoaded();
    else if (data.type === "out") onOut(data.bytes);
    else if (data.type === "err") onErr(data.bytes);
    else if (data.type === "exit") {
      worker.terminate();
      onExit(data.status, data.ms, data.files);
    }
  };
  worker.onerror = (event) => {
    event.preventDefault();
    worker.terminate();
    onFailure(event.message || "the program could not be run");
  };
  worker.postMessage({ script, args, files, outputs });
  return { stop: () => worker.terminate() };
}

// The panel of a program: its controls, its screen, its errors, its downloads and the files
// its run leaves.
class Panel {
  constructor(name, plan, section) {
    this.name = name;
    this.plan = plan;
    this.section = section;
    const controls = element("div", { class: "controls" });
    this.runButton = element("button", { type: "button", class: "run" }, `Run ${name}`);
    this.stopButton = element("button", { type: "button", class: "stop", disabled: "" }, "Stop");
    this.status = element("span", { class: "status", role: "status" });
    controls.append(this.runButton, this.stopButton, this.status);
    section.append(controls);
    // The program's standard error (a run-time error's report) stands first, where it is seen.
    this.errors = element("pre", { class: "errors", "aria-label": `${name}'s errors` });
    section.append(this.errors);
    this.errorOutput = new ShownOutput(this.errors);
    if (plan.terminal) {
      this.terminalBox = element("div", { class: "terminal" });
      section.append(this.terminalBox);
    } else {
      this.screen = element("pre", { class: "screen", "aria-label": `${name}'s screen` });
      section.append(element("h3", {}, "Screen"), this.screen);
      this.screenOutput = new ShownOutput(this.screen);
      section.append(
        element(
          "p",
          { class: "note" },
          "Shown with each CR LF as a line end and any other control byte as its symbol " +
            "(a zero byte as <NUL>); the downloads hold the bytes exactly as the program wrote them.",
        ),
      );
    }
    const downloads = element("div", { class: "downloads" });
    this.screenLink = element("a", { "data-file": "screen" });
    downloads.append(this.screenLink);
    this.fileLinks = {};
    for (const file of plan.outputs) {
      this.fileLinks[file] = element("a", { "data-file": file });
      downloads.append(this.fileLinks[file]);
    }
    section.append(downloads);
    this.fileViews = {};
    for (const file of plan.shows) {
      this.fileViews[file] = element("pre", { class: "file", "aria-label": file });
      section.append(element("h3", {}, file), this.fileViews[file]);
    }
    this.runButton.addEventListener("click", () => this.start());
    this.stopButton.addEventListener("click", () => this.stop());
  }

  setStatus(text, failed = false) {
    this.status.textContent = text;
    this.status.classList.toggle("failed", failed);
  }

  // The terminal element, made when first needed (the script that draws it loads with it).
  async terminal() {
    if (!this.term) {
      const { Terminal } = await import("./xterm.mjs");
      this.term = new Terminal({ cols: 80, rows: 24, scrollback: 0, disableStdin: true });
      this.term.open(this.terminalBox);
      self.toolkitTerminal = this.term;  // for the page's tests
    }
    return this.term;
  }

  async start() {
    const plan = this.plan;
    const { script, args, files, note } = await plan.prepare();
    this.runButton.disabled = true;
    this.stopButton.disabled = false;
    this.section.dataset.state = "running";
    delete this.section.dataset.status;
    const screen = new Bytes();
    const errors = new Bytes();
    withoutOffer(this.screenLink);
    for (const link of Object.values(this.fileLinks)) withoutOffer(link);
    for (const view of Object.values(this.fileViews)) view.textContent = "";
    this.errorOutput.clear();
    let term = null;
    if (plan.terminal) {
      term = await this.terminal();
      term.reset();
    } else {
      this.screenOutput.clear();
    }
    const clicked = performance.now();
    let loaded = 0;
    this.setStatus(`loading ${this.name}\u2026 ${note || ""}`);
    const finished = (text, failed) => {
      this.runButton.disabled = false;
      this.stopButton.disabled = true;
      this.current = null;
      this.screenOutput?.end();
      this.errorOutput.end();
      offer(this.screenLink, screen.all(), `${this.name}-screen.txt`);
      this.setStatus(text, failed);
    };
    this.current = run({
      script,
      args,
      files,
      outputs: plan.outputs,
      onLoaded: () => {
        loaded = performance.now() - clicked;
        this.setStatus(`running ${this.name}\u2026 ${note || ""}`);
      },
      onOut: (bytes) => {
        // The moment of the run's first output, since the page began to load.
        if (screen.length === 0) this.section.dataset.firstOutputMs = String(performance.now());
        screen.add(bytes);
        if (term) term.write(bytes);
        else this.screenOutput.add(bytes);
      },
      onErr: (bytes) => {
        errors.add(bytes);
        this.errorOutput.add(bytes);
      },
      onExit: (status, ms, left) => {
        for (const [file, bytes] of Object.entries(left)) {
          if (this.fileLinks[file]) offer(this.fileLinks[file], bytes, file);
          if (this.fileViews[file]) {
            const shown = new ShownText();
            this.fileViews[file].textContent = shown.add(bytes) + shown.end();
          }
        }
        this.section.dataset.state = "ended";
        this.section.dataset.status = String(status);
        this.section.dataset.ms = String(ms);
        finished(
          `exit status ${status}; the run took ${seconds(ms)} (and ${seconds(loaded)} to load) ${note || ""}`,
          status !== 0,
        );
      },
      onFailure: (message) => {
        this.section.dataset.state = "failed";
        finished(`the run failed: ${message}`, true);
      },
    });
  }

  stop() {
    if (!this.current) return;
    this.current.stop();
    this.section.dataset.state = "stopped";
    this.runButton.disabled = false;
    this.stopButton.disabled = true;
    this.current = null;
    this.screenOutput?.end();
    this.errorOutput.end();
    this.setStatus("stopped: what it had written is shown above", true);
  }
}

// factor's inputs: the list and the prime list, bundled or the user's own, and the jobs.
async function factorInputs() {
  const numbers = document.getElementById("factor-numbers");
  const numbersSource = document.getElementById("factor-numbers-source");
  const primesSource = document.getElementById("factor-primes-source");
  const bundledButton = document.getElementById("factor-primes-bundled");
  const jobs = document.getElementById("factor-jobs");
  const jobsNote = document.getElementById("factor-jobs-note");
  const bundledPrimes = await served("primes.fil");
  // The list's bytes as opened (null once the text is edited: then the text is the list).
  let numbersBytes = await served("nsin.fil");
  let primes = bundledPrimes;
  numbers.value = new TextDecoder("latin1").decode(numbersBytes);
  numbersSource.textContent = "the bundled example list";
  primesSource.textContent = `the bundled primes.fil (${bundledPrimes.length} bytes)`;
  numbers.addEventListener("input", () => {
    numbersBytes = null;
    numbersSource.textContent = "the list as edited here";
  });
  document.getElementById("factor-numbers-file").addEventListener("change", async (event) => {
    const file = event.target.files[0];
    if (!file) return;
    numbersBytes = new Uint8Array(await file.arrayBuffer());
    numbers.value = new TextDecoder("latin1").decode(numbersBytes);
    numbersSource.textContent = `your ${file.name} (${numbersBytes.length} bytes)`;
  });
  document.getElementById("factor-primes-file").addEventListener("change", async (event) => {
    const file = event.target.files[0];
    if (!file) return;
    primes = new Uint8Array(await file.arrayBuffer());
    primesSource.textContent = `your ${file.name} (${primes.length} bytes)`;
    bundledButton.hidden = false;
  });
  bundledButton.addEventListener("click", () => {
    primes = bundledPrimes;
    primesSource.textContent = `the bundled primes.fil (${bundledPrimes.length} bytes)`;
    bundledButton.hidden = true;
    document.getElementById("factor-primes-file").value = "";
  });
  if (isolated) {
    jobs.max = String(cpus);
    jobs.value = String(cpus);
    jobsNote.textContent =
      `threads: this page is cross-origin isolated, so factor runs in threads; its default ` +
      `is one job for each of the ${cpus} CPUs the browser reports`;
  } else {
    jobs.value = "1";
    jobs.disabled = true;
    jobsNote.textContent =
      "one job: this page is not cross-origin isolated (it is served without the isolation " +
      "headers), so it has no threads";
  }
  return () => {
    const list = numbersBytes ?? new TextEncoder().encode(numbers.value);
    const count = Math.min(Math.max(1, Number(jobs.value) || 1), isolated ? cpus : 1);
    const files = { "nsin.fil": list, "primes.fil": primes };
    if (!isolated) return { script: "factor.js", args: ["--jobs", "1"], files, note: "(one job)" };
    // The program's own default is the browser's CPUs; another count is asked for.
    const args = count === cpus ? [] : ["--jobs", String(count)];
    return { script: "factor-threads.js", args, files, note: `(${count} jobs, in threads)` };
  };
}

async function main() {
  document.getElementById("isolation").textContent = isolated
    ? `This page is cross-origin isolated: factor runs in threads, ${cpus} jobs by default.`
    : "This page is not cross-origin isolated: factor runs with one job. Serve it with the " +
      "isolation headers (web/serve.py does) for threads.";
  const nav = document.getElementById("programs");
  const panels = {};
  const factorPrepare = await factorInputs();
  for (const [name, plan] of Object.entries(programs)) {
    plan.prepare = name === "factor" ? factorPrepare : () => ({ script: `${name}.js`, args: [], files: {} });
    const section = document.getElementById(name);
    panels[name] = new Panel(name, plan, section);
    const tab = element("button", { type: "button", role: "tab", "data-program": name }, name);
    tab.addEventListener("click", () => show(name));
    nav.append(tab);
  }
  function show(name) {
    for (const other of Object.keys(programs)) {
      document.getElementById(other).hidden = other !== name;
      nav.querySelector(`[data-program="${other}"]`).setAttribute("aria-selected", String(other === name));
    }
    if (location.hash !== `#${name}`) history.replaceState(null, "", `#${name}`);
  }
  const first = location.hash.slice(1);
  show(programs[first] ? first : "factor");
  document.body.dataset.ready = "true";
  // ?run starts the program shown at once (the first-output measurement opens the page so).
  if (new URLSearchParams(location.search).has("run")) panels[programs[first] ? first : "factor"].start();
}

main();
