// Page interface of the link-opening plugin: window.__SHELL__.shell, and the click handler that
// sends links meant for a new window to the user's browser.
if (window.__SHELL__ && !window.__SHELL__.shell) {
  const open = (path, openWith) => window.__SHELL__.invoke("plugin:shell|open", { path, with: openWith });
  window.__SHELL__.shell = Object.freeze({ open });
  // The address goes out as the link writes it: only links written as absolute addresses of these
  // schemes leave the application, so a relative link never becomes one of the site's own pages
  // opened in the browser. Other links keep their own behaviour.
  document.addEventListener("click", (e) => {
    const link = e.target instanceof Element ? e.target.closest("a") : null;
    if (!link || link.getAttribute("target") !== "_blank") return;
    const address = link.getAttribute("href");
    if (!address || !/^(https?:\/\/|mailto:|tel:)/.test(address)) return;
    e.preventDefault();
    open(address).catch((error) => console.error(error));
  });
}
