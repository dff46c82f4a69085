// Pacing by the test: a step begins once the test has put the file go-<n> next to the page.
async function step(n) {
  for (;;) {
    const response = await fetch("go-" + n, { cache: "no-store" });
    if (response.ok) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}
// Asks `command` until its answer is `want` (the window manager answers asynchronously).
async function until(command, want, args = {}) {
  let last;
  for (let i = 0; i < 100; i++) {
    last = await attempt(command, args);
    if (last.ok && last.value === want) break;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return last;
}
