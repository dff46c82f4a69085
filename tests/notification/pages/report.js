// Sends what the page saw to the test server, which keeps it for the test to read.
function report(name, value) {
  return fetch("/report", { method: "POST", body: JSON.stringify({ name, value }) });
}
// Calls a command and reports { ok, value } or { ok: false, error }.
async function attempt(command, args) {
  try {
    const value = await window.__SHELL__.invoke(command, args);
    return { ok: true, value };
  } catch (error) {
    return { ok: false, error: String(error) };
  }
}
