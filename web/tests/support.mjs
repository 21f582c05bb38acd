// What the page's tests and its measurements share: the browser, the page's server, the
// native programs as the reference, and the page's runs read back through its own downloads.
import { spawn, spawnSync } from "node:child_process";
import { accessSync, constants, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
export const webFolder = path.dirname(here);
const repository = path.dirname(webFolder);

// The folders the build names (CTest sets them), or those of the wasm preset.
export const site = process.env.NUMTOOLKIT_SITE ?? path.join(repository, "build/wasm/web/site");
export const nativeBuild = process.env.NUMTOOLKIT_NATIVE ?? path.join(repository, "build/wasm");
export const examples = process.env.NUMTOOLKIT_EXAMPLES ?? path.join(repository, "examples");
export const artifacts = process.env.NUMTOOLKIT_ARTIFACTS ?? path.join(nativeBuild, "artifacts");

const nativePrograms = {
  factor: "factor/factor",
  mersenne: "mersenne/mersenne",
  primegen: "primegen/primegen",
  powdemo: "demos/powdemo",
  repdemo: "demos/repdemo",
};

function executable(file) {
  try {
    accessSync(file, constants.X_OK);
    return true;
  } catch {
    return false;
  }
}

// The Chromium to drive: the setting NUMTOOLKIT_CHROMIUM, else chromium on PATH.
export function findChromium() {
  const setting = process.env.NUMTOOLKIT_CHROMIUM;
  if (setting) return executable(setting) ? setting : null;
  for (const folder of (process.env.PATH ?? "").split(path.delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      const candidate = path.join(folder, name);
      if (folder && executable(candidate)) return candidate;
    }
  }
  return null;
}

// What is missing for a run of the page, as words for the skip message; empty when nothing is.
export function missingParts() {
  const missing = [];
  if (!findChromium()) missing.push("chromium (on PATH or NUMTOOLKIT_CHROMIUM)");
  try {
    readFileSync(path.join(site, "factor-threads.wasm"), { flag: "r" });
    readFileSync(path.join(site, "xterm.mjs"), { flag: "r" });
  } catch {
    missing.push(`the built page in ${site} (cmake --build --preset wasm, after npm ci in web/)`);
  }
  for (const program of Object.values(nativePrograms)) {
    if (!executable(path.join(nativeBuild, program))) {
      missing.push(`the native ${program} in ${nativeBuild}`);
      break;
    }
  }
  return missing;
}

// The browser, headless, with none of its own network traffic.
export async function launchBrowser() {
  const { chromium } = await import("playwright-core");
  return chromium.launch({
    executablePath: findChromium(),
    headless: true,
    args: [
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

// web/serve.py on a free port of 127.0.0.1, with or without the isolation headers.
export async function startServer({ isolation }) {
  const args = [path.join(webFolder, "serve.py"), "--port", "0", site];
  if (!isolation) args.push("--no-isolation");
  const server = spawn("python3", args, { stdio: ["ignore", "pipe", "inherit"] });
  const url = await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.once("exit", (code) => reject(new Error(`serve.py ended with status ${code}`)));
    server.stdout.once("data", (data) => resolve(data.toString().trim()));
  });
  return { url, stop: () => server.kill() };
}

// A native run of a program in a scratch folder with the given files: its standard output,
// standard error, exit status and every file it left.
export function runNative(program, { files = {}, args = [] } = {}) {
  const folder = mkdtempSync(path.join(tmpdir(), `native-${program}-`));
  try {
    for (const [name, bytes] of Object.entries(files)) writeFileSync(path.join(folder, name), bytes);
    const started = process.hrtime.bigint();
    const result = spawnSync(path.join(nativeBuild, nativePrograms[program]), args, {
      cwd: folder,
      stdio: ["ignore", "pipe", "pipe"],
      maxBuffer: 1 << 28,
    });
    const ms = Number(process.hrtime.bigint() - started) / 1e6;
    const left = {};
    for (const name of readdirSync(folder)) {
      if (!(name in files)) left[name] = readFileSync(path.join(folder, name));
    }
    return { screen: result.stdout, errors: result.stderr, status: result.status, files: left, ms };
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

export function example(name) {
  return readFileSync(path.join(examples, name));
}

// The list of factor's jobs benchmark: 16 products of two primes of 15 digits.
export function jobsList() {
  return readFileSync(path.join(repository, "bench/programs/jobs-30.fil"));
}

// Opens the page at `url` with the program's panel shown.
export async function openPage(context, url, program) {
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(error.message));
  await page.goto(`${url}#${program}`);
  await page.waitForSelector("body[data-ready=true]");
  page.problems = problems;
  return page;
}

// Starts the program shown and waits for its end.
export async function runInPage(page, program, { timeout = 120_000 } = {}) {
  await page.click(`#${program} button.run`);
  await page.waitForSelector(`#${program}[data-state=ended], #${program}[data-state=failed]`, {
    timeout,
  });
  return readRun(page, program);
}

// What the page holds of the program's last run: its downloads' bytes, the texts it shows,
// the exit status and the time it reports.
export async function readRun(page, program) {
  const seen = await page.evaluate(async (program) => {
    const section = document.getElementById(program);
    const downloads = {};
    for (const link of section.querySelectorAll(".downloads a[href]")) {
      const bytes = new Uint8Array(await (await fetch(link.href)).arrayBuffer());
      let text = "";
      for (let i = 0; i < bytes.length; i += 0x8000) {
        text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      }
      downloads[link.dataset.file] = { name: link.download, base64: btoa(text) };
    }
    const views = {};
    for (const pre of section.querySelectorAll("pre.file")) views[pre.getAttribute("aria-label")] = pre.textContent;
    return {
      state: section.dataset.state,
      status: section.dataset.status === undefined ? null : Number(section.dataset.status),
      ms: Number(section.dataset.ms),
      statusText: section.querySelector(".status").textContent,
      screenText: section.querySelector("pre.screen")?.textContent ?? null,
      errorsText: section.querySelector("pre.errors").textContent,
      downloads,
      views,
    };
  }, program);
  const files = {};
  for (const [file, { name, base64 }] of Object.entries(seen.downloads)) {
    files[file] = { name, bytes: Buffer.from(base64, "base64") };
  }
  return { ...seen, downloads: files };
}

// The rows of an 80 x 24 terminal after the given bytes, by the few sequences mersenne writes
// (clear the screen, cursor home and to row;column, CR, LF, text), trailing blanks dropped: an
// interpreter of its own, to hold the terminal element against.
export function terminalRows(bytes, columns = 80, rows = 24) {
  const blank = () => Array(columns).fill(" ");
  const grid = Array.from({ length: rows }, blank);
  let row = 0;
  let column = 0;
  const lineFeed = () => {
    if (row === rows - 1) {
      grid.shift();
      grid.push(blank());
    } else {
      ++row;
    }
  };
  for (let i = 0; i < bytes.length; ++i) {
    const c = bytes[i];
    if (c === 0x1b && bytes[i + 1] === 0x5b) {
      let j = i + 2;
      let parameters = "";
      while (j < bytes.length && (bytes[j] < 0x40 || bytes[j] > 0x7e)) parameters += String.fromCharCode(bytes[j++]);
      const final = String.fromCharCode(bytes[j]);
      const [first = 0, second = 0] = parameters.split(";").map((p) => Number(p) || 0);
      if (final === "H") {
        row = Math.min(Math.max(first, 1), rows) - 1;
        column = Math.min(Math.max(second, 1), columns) - 1;
      } else if (final === "J" && first === 2) {
        grid.forEach((line) => line.fill(" "));
      } else {
        throw new Error(`a sequence mersenne does not write: ESC [${parameters}${final}`);
      }
      i = j;
    } else if (c === 13) {
      column = 0;
    } else if (c === 10) {
      lineFeed();
    } else {
      if (column >= columns) {
        column = 0;
        lineFeed();
      }
      grid[row][column++] = String.fromCharCode(c);
    }
  }
  return grid.map((line) => line.join("").trimEnd());
}

// The rows the page's terminal element shows, once it has drawn everything written to it.
export async function shownTerminalRows(page) {
  return page.evaluate(async () => {
    const term = self.toolkitTerminal;
    await new Promise((resolve) => term.write("", resolve));
    const buffer = term.buffer.active;
    const rows = [];
    for (let i = 0; i < term.rows; ++i) rows.push(buffer.getLine(buffer.viewportY + i).translateToString(true));
    return rows;
  });
}
