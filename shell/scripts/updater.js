// Page interface of the updater plugin: window.__SHELL__.updater. The client drives updates
// itself; the permission tables refuse these calls from every page.
if (window.__SHELL__ && !window.__SHELL__.updater) {
  const plugin = (command, args) => window.__SHELL__.invoke("plugin:updater|" + command, args);
  window.__SHELL__.updater = Object.freeze({
    check: (options) => plugin("check", { ...options }),
    download: (rid) => plugin("download", { rid }),
    install: (rid) => plugin("install", { rid }),
    downloadAndInstall: (rid) => plugin("download_and_install", { rid }),
  });
}
