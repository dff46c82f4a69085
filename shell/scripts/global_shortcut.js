// Page interface of the global-shortcut plugin: window.__SHELL__.globalShortcut.
if (window.__SHELL__ && !window.__SHELL__.globalShortcut) {
  const shell = window.__SHELL__;
  const plugin = (command, args) => shell.invoke("plugin:global-shortcut|" + command, args);
  window.__SHELL__.globalShortcut = Object.freeze({
    // handler receives { shortcut, id, state: "Pressed" | "Released" }.
    async register(shortcuts, handler) {
      const list = Array.isArray(shortcuts) ? shortcuts : [shortcuts];
      const unlisten = await shell.event.listen("global-shortcut://event", (e) => {
        if (list.includes(e.payload.shortcut)) handler(e.payload);
      });
      try {
        await plugin("register", { shortcuts: list });
      } catch (error) {
        unlisten();
        throw error;
      }
    },
    unregister: (shortcuts) => plugin("unregister", { shortcuts: Array.isArray(shortcuts) ? shortcuts : [shortcuts] }),
    isRegistered: (shortcut) => plugin("is_registered", { shortcut }),
  });
}
