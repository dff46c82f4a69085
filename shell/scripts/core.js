// The shell's page library: window.__SHELL__ with invoke, events and drag regions. Injected at
// document start into the top frame only, wrapped in a function that binds the per-launch key.
"use strict";
if (!window.__SHELL__) {
  const KEY = __SHELL_INVOKE_KEY__;
  const ENDPOINT = "shell-ipc://localhost/";
  const listeners = new Map(); // listener id -> { event, handler }

  function invoke(command, args = {}) {
    const raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    return fetch(ENDPOINT + encodeURIComponent(command), {
      method: "POST",
      headers: {
        "Content-Type": raw ? "application/octet-stream" : "application/json",
        "Shell-Invoke-Key": KEY,
      },
      body: raw ? args : JSON.stringify(args ?? {}),
    }).then(async (response) => {
      if (response.ok && response.headers.get("Content-Type") === "application/octet-stream")
        return response.arrayBuffer();
      const text = await response.text();
      if (response.ok) return text.length ? JSON.parse(text) : null;
      throw text;
    });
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

  // ---- Channels: callbacks that native code calls back (a menu item's action, a tray icon's events).
  // A channel travels in a command's arguments as {"__channel__": id} (its toJSON).
  const channels = new Map(); // channel id -> { channel, tail }
  let nextChannelId = 1;

  class Channel {
    #id;
    constructor(onmessage) {
      this.#id = nextChannelId++;
      this.onmessage = typeof onmessage === "function" ? onmessage : () => {};
      channels.set(this.#id, { channel: this, tail: Promise.resolve() });
    }
    get id() {
      return this.#id;
    }
    toJSON() {
      return { __channel__: this.#id };
    }
  }

  // Called by the shell with [[channel id, message], [channel id, null, data id], ...] in sending
  // order. A message sent as a data id was too large to come inline and is fetched; each channel's
  // messages wait for the ones before them, so order holds either way.
  function deliverChannels(batch) {
    for (const [id, message, dataId] of batch) {
      const entry = channels.get(id);
      if (!entry) continue;
      const value = dataId === undefined ? message : invoke("plugin:__channel__|fetch", { id: dataId });
      entry.tail = entry.tail
        .then(() => value)
        .then((v) => entry.channel.onmessage(v))
        .catch((error) => console.error(error));
    }
  }

  // ---- Resources: native objects the page made, known by their rid; they go with the page.
  class Resource {
    #rid;
    constructor(rid) {
      this.#rid = rid;
    }
    get rid() {
      return this.#rid;
    }
    // Ends the page's hold on the object; the shell drops it.
    close() {
      return invoke("plugin:resources|close", { rid: this.#rid });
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
    Channel,
    Resource,
  };
  Object.defineProperty(shell, "__deliver", { value: deliver });
  Object.defineProperty(shell, "__channel", { value: deliverChannels });
  Object.defineProperty(window, "__SHELL__", { value: shell, writable: false, configurable: false });
}
