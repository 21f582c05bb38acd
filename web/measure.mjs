// Measures the web page against the targets, on the page as the wasm preset builds it
// (build/wasm), in the headless Chromium the tests drive:
//   - browser time / native time, one job, for primegen, factor on the bundled examples and
//     mersenne: the median of paired ratios (a native run, then the page's run, in turn); the
//     page's time is the one it reports (main() to the exit), and the one from the click on
//     Run to the end (loading the program included) is given beside it;
//   - factor on the 16 numbers of 30 digits of bench/programs/jobs-30.fil in the cross-origin
//     isolated page, all the CPUs the browser reports against one job (the threaded build with
//     --jobs 1): the median of paired speedups;
//   - page load to the first output of primegen: a fresh browser context opens the page with
//     ?run (the run starts when the page is ready) and the page notes when the first bytes
//     come, from the start of navigation;
//   - the size of the page with everything it can load (the whole folder).
//
//   node web/measure.mjs [--pairs N]      (default 7)
import { readdirSync, statSync } from "node:fs";
import path from "node:path";

import {
  example,
  jobsList,
  launchBrowser,
  missingParts,
  openPage,
  runInPage,
  runNative,
  site,
  startServer,
} from "./tests/support.mjs";

const pairsIndex = process.argv.indexOf("--pairs");
const pairs = pairsIndex > 0 ? Number(process.argv[pairsIndex + 1]) : 7;
const missing = missingParts();
if (missing.length > 0) {
  console.error(`measure.mjs needs ${missing.join(", ")}`);
  process.exit(1);
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const range = (values) => `${Math.min(...values).toFixed(2)} - ${Math.max(...values).toFixed(2)}`;

const browser = await launchBrowser();
const plain = await startServer({ isolation: false });
const isolated = await startServer({ isolation: true });
const bundled = { "nsin.fil": example("nsin.fil"), "primes.fil": example("primes.fil") };

// One run in the page, timed as it reports it and from the click to the end.
async function pageRun(page, program) {
  const clicked = Date.now();
  const run = await runInPage(page, program, { timeout: 300_000 });
  if (run.status !== 0) throw new Error(`${program} ended with status ${run.status}`);
  return { ms: run.ms, wholeMs: Date.now() - clicked };
}

console.log(`| program, one job | browser / native (main() to exit) | min - max | with loading | native median | browser median | pairs |`);
console.log(`|---|---|---|---|---|---|---|`);
for (const program of ["primegen", "factor", "mersenne"]) {
  const files = program === "factor" ? bundled : {};
  const args = program === "factor" ? ["--jobs", "1"] : [];
  const context = await browser.newContext();
  const page = await openPage(context, plain.url, program);
  await pageRun(page, program);  // the program's files in the browser's cache
  const ratios = [];
  const whole = [];
  const natives = [];
  const pages = [];
  for (let i = 0; i < pairs; ++i) {
    const native = runNative(program, { files, args });
    const run = await pageRun(page, program);
    natives.push(native.ms);
    pages.push(run.ms);
    ratios.push(run.ms / native.ms);
    whole.push(run.wholeMs / native.ms);
  }
  await context.close();
  console.log(
    `| ${program} | ${median(ratios).toFixed(2)}x | ${range(ratios)} | ${median(whole).toFixed(2)}x | ` +
      `${median(natives).toFixed(1)} ms | ${median(pages).toFixed(1)} ms | ${pairs} |`,
  );
}

{
  const context = await browser.newContext();
  const page = await openPage(context, isolated.url, "factor");
  const cpus = await page.evaluate(() => navigator.hardwareConcurrency);
  await page.fill("#factor-numbers", jobsList().toString("latin1").replaceAll("\r\n", "\n"));
  const speedups = [];
  const one = [];
  const all = [];
  for (let i = 0; i < Math.max(3, Math.ceil(pairs / 2)); ++i) {
    await page.fill("#factor-jobs", "1");
    const single = await pageRun(page, "factor");
    await page.fill("#factor-jobs", String(cpus));
    const several = await pageRun(page, "factor");
    one.push(single.ms);
    all.push(several.ms);
    speedups.push(single.ms / several.ms);
  }
  await context.close();
  // The native program's own speedup on the same list, for comparison, paired the same way.
  const files = { "nsin.fil": jobsList(), "primes.fil": example("primes.fil") };
  const nativeSpeedups = [];
  const nativeOne = [];
  for (let i = 0; i < speedups.length; ++i) {
    const single = runNative("factor", { files, args: ["--jobs", "1"] });
    const several = runNative("factor", { files, args: ["--jobs", String(cpus)] });
    nativeOne.push(single.ms);
    nativeSpeedups.push(single.ms / several.ms);
  }
  console.log();
  console.log(`factor on jobs-30.fil in the isolated page: ${cpus} jobs against 1: ` +
    `${median(speedups).toFixed(2)}x (range ${range(speedups)}; target ${(0.6 * cpus).toFixed(1)}x); ` +
    `one job ${(median(one) / 1000).toFixed(2)} s, ${cpus} jobs ${(median(all) / 1000).toFixed(2)} s; ` +
    `native: ${median(nativeSpeedups).toFixed(2)}x (range ${range(nativeSpeedups)}), ` +
    `one job ${(median(nativeOne) / 1000).toFixed(2)} s`);
}

{
  const firsts = [];
  for (let i = 0; i < pairs; ++i) {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(`${plain.url}?run#primegen`);
    await page.waitForSelector("#primegen[data-first-output-ms]", { timeout: 60_000 });
    firsts.push(Number(await page.getAttribute("#primegen", "data-first-output-ms")));
    await context.close();
  }
  console.log(`page load to primegen's first output: median ${(median(firsts) / 1000).toFixed(3)} s ` +
    `(range ${(Math.min(...firsts) / 1000).toFixed(3)} - ${(Math.max(...firsts) / 1000).toFixed(3)} s, ${pairs} loads)`);
}

{
  let total = 0;
  const sizes = [];
  for (const name of readdirSync(site)) {
    const size = statSync(path.join(site, name)).size;
    total += size;
    sizes.push(`${name} ${size}`);
  }
  console.log(`the page with everything it can load: ${total} bytes (${(total / 1e6).toFixed(2)} MB) in ${sizes.length} files`);
}

await browser.close();
plain.stop();
isolated.stop();
