// Page interface of the link-opening plugin: window.__SHELL__.shell, and the click handler that
// sends links meant for a new window to the user's browser.
if (window.__SHELL__ && !window.__SHELL__.shell) {
  const open = (path, openWith) => window.__SHELL__.invoke("plugin:shell|open", { path, with: openWith });
  window.__SHELL__.shell = Object.freeze({ open });
  document.addEventListener("click", (e) => {
    const target = e.target instanceof Element ? e.target.closest("a") : null;
    if (!target || target.target !== "_blank") return;
    const href = target.href;
    if (!href || !/^(https?:\/\/|mailto:|tel:)/.test(href)) return;
    e.preventDefault();
    open(href).catch((error) => console.error(error));
  });
}
