// The shell's page library: window.__SHELL__ with invoke, events and drag regions. Injected at
// document start into the top frame only, wrapped in a function that binds the per-launch key.
"use strict";
if (!window.__SHELL__) {
  const KEY = __SHELL_INVOKE_KEY__;
  const ENDPOINT = "shell-ipc://localhost/";

  // Taken now, before any page script runs, and the only way the key leaves this closure: nothing
  // the page redefines later (fetch, JSON, Response or Promise methods, accessors on
  // Object.prototype) is ever handed the key or the request that carries it. The request's init
  // and header objects have no prototype, so the engine's reading of them finds nothing inherited.
  const uncurry = Function.prototype.bind.bind(Function.prototype.call);
  const fetchNow = window.fetch.bind(window);
  const stringify = JSON.stringify;
  const parseJson = JSON.parse;
  const encodeComponent = encodeURIComponent;
  const isView = ArrayBuffer.isView;
  const byteLength = uncurry(Object.getOwnPropertyDescriptor(ArrayBuffer.prototype, "byteLength").get);
  const then = uncurry(Promise.prototype.then);
  const responseText = uncurry(Response.prototype.text);
  const responseOk = uncurry(Object.getOwnPropertyDescriptor(Response.prototype, "ok").get);

  const listeners = new Map(); // listener id -> { event, handler }

  function isArrayBuffer(value) {
    try {
      byteLength(value);
      return true;
    } catch {
      return false;
    }
  }

  function invoke(command, args = {}) {
    const raw = isArrayBuffer(args) || isView(args);
    const headers = {
      __proto__: null,
      "Content-Type": raw ? "application/octet-stream" : "application/json",
      "Shell-Invoke-Key": KEY,
    };
    const init = { __proto__: null, method: "POST", headers, body: raw ? args : stringify(args ?? {}) };
    return then(fetchNow(ENDPOINT + encodeComponent(command), init), (response) =>
      then(responseText(response), (text) => {
        if (responseOk(response)) return text.length ? parseJson(text) : null;
        throw text;
      }),
    );
  }

  async function listen(event, handler) {
    const id = await invoke("plugin:event|listen", { event });
    listeners.set(id, { event, handler });
    return () => {
      listeners.delete(id);
      return invoke("plugin:event|unlisten", { event, eventId: id });
    };
  }

  async function once(event, handler) {
    const unlisten = await listen(event, (e) => {
      unlisten();
      handler(e);
    });
    return unlisten;
  }

  // Called by the shell with [[event, payload, [listener ids]], ...], in emission order.
  function deliver(batch) {
    for (const [event, payload, ids] of batch) {
      for (const id of ids) {
        const listener = listeners.get(id);
        if (!listener) continue;
        try {
          listener.handler({ event, id, payload });
        } catch (error) {
          console.error(error);
        }
      }
    }
  }

  // Elements marked data-shell-drag-region move the window (the title bar lies over the page).
  document.addEventListener(
    "mousedown",
    (e) => {
      if (e.button !== 0 || !(e.target instanceof Element)) return;
      if (!e.target.closest("[data-shell-drag-region]")) return;
      e.preventDefault();
      invoke(e.detail === 2 ? "plugin:window|internal_toggle_maximize" : "plugin:window|start_dragging").catch(
        () => {},
      );
    },
    true,
  );

  const shell = {
    invoke,
    event: Object.freeze({
      listen,
      once,
      emit: (event, payload) => invoke("plugin:event|emit", { event, payload }),
      emitTo: (target, event, payload) => invoke("plugin:event|emit_to", { target, event, payload }),
    }),
  };
  Object.defineProperty(shell, "__deliver", { value: deliver });
  Object.defineProperty(window, "__SHELL__", { value: shell, writable: false, configurable: false });
}
