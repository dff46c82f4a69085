// Pacing by the test: a step begins once the test has put the file go-<n> next to the page.
async function step(n) {
  for (;;) {
    const response = await fetch("go-" + n, { cache: "no-store" });
    if (response.ok) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}
// Asks `command` until its answer is `want` (the window manager answers asynchronously), for up
// to 30 seconds: a loaded machine can take its time.
async function until(command, want, args = {}) {
  const deadline = Date.now() + 30000;
  let last;
  for (;;) {
    last = await attempt(command, args);
    if ((last.ok && last.value === want) || Date.now() > deadline) return last;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}
