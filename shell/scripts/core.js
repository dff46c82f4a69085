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
  const responseHeaders = uncurry(Object.getOwnPropertyDescriptor(Response.prototype, "headers").get);
  const responseBytes = uncurry(Response.prototype.arrayBuffer);
  const headerValue = uncurry(Headers.prototype.get);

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
    return then(fetchNow(ENDPOINT + encodeComponent(command), init), (response) => {
      // Commands that answer raw bytes (an image's pixels) give the page an ArrayBuffer.
      if (responseOk(response) && headerValue(responseHeaders(response), "Content-Type") === "application/octet-stream")
        return responseBytes(response);
      return then(responseText(response), (text) => {
        if (responseOk(response)) return text.length ? parseJson(text) : null;
        throw text;
      });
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
      if (!entry) {
        // Nobody listens; fetched anyway so that the shell does not keep it for the page.
        if (dataId !== undefined) invoke("plugin:__channel__|fetch", { id: dataId }).catch(() => {});
        continue;
      }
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

  // A resource that also has the id the page gave it (or the shell made up): menu items and tray
  // icons, whose events name them by that id.
  class IdentifiedResource extends Resource {
    #id;
    constructor(rid, id) {
      super(rid);
      this.#id = id;
    }
    get id() {
      return this.#id;
    }
  }

  // ---- Windows and their web views (one web view per window, both with the window's label).
  // A window or web view object whose label is null stands for the caller's own: its calls carry no
  // label and the shell takes the calling window (a page cannot know its label otherwise).
  const withLabel = (label, args = {}) => (label == null ? args : { ...args, label });
  const windowCall = (label, command, args) => invoke("plugin:window|" + command, withLabel(label, args));

  class Window {
    constructor(label = null) {
      this.label = label;
    }
    // Queries answer physical pixels; see docs/page-api.md for each answer's form.
    title() { return windowCall(this.label, "title"); }
    theme() { return windowCall(this.label, "theme"); }
    scaleFactor() { return windowCall(this.label, "scale_factor"); }
    innerPosition() { return windowCall(this.label, "inner_position"); }
    innerSize() { return windowCall(this.label, "inner_size"); }
    outerPosition() { return windowCall(this.label, "outer_position"); }
    outerSize() { return windowCall(this.label, "outer_size"); }
    isAlwaysOnTop() { return windowCall(this.label, "is_always_on_top"); }
    isClosable() { return windowCall(this.label, "is_closable"); }
    isDecorated() { return windowCall(this.label, "is_decorated"); }
    isEnabled() { return windowCall(this.label, "is_enabled"); }
    isFocused() { return windowCall(this.label, "is_focused"); }
    isFullscreen() { return windowCall(this.label, "is_fullscreen"); }
    isMaximizable() { return windowCall(this.label, "is_maximizable"); }
    isMaximized() { return windowCall(this.label, "is_maximized"); }
    isMinimizable() { return windowCall(this.label, "is_minimizable"); }
    isMinimized() { return windowCall(this.label, "is_minimized"); }
    isResizable() { return windowCall(this.label, "is_resizable"); }
    isVisible() { return windowCall(this.label, "is_visible"); }
    currentMonitor() { return windowCall(this.label, "current_monitor"); }
    // null on a desktop: there are no activities or scenes.
    activityName() { return windowCall(this.label, "activity_name"); }
    sceneIdentifier() { return windowCall(this.label, "scene_identifier"); }
    setFullscreen(value) { return windowCall(this.label, "set_fullscreen", { value }); }
    toggleMaximize() { return windowCall(this.label, "toggle_maximize"); }
    internalToggleMaximize() { return windowCall(this.label, "internal_toggle_maximize"); }
    startDragging() { return windowCall(this.label, "start_dragging"); }
    listen(event, handler) {
      return listen(event, handler);
    }
    emit(event, payload) {
      return invoke("plugin:event|emit", { event, payload });
    }
  }

  const windowApi = Object.freeze({
    Window,
    getCurrentWindow: () => new Window(null),
    getAllWindows: async () => (await invoke("plugin:window|get_all_windows")).map((label) => new Window(label)),
    availableMonitors: () => invoke("plugin:window|available_monitors"),
    primaryMonitor: () => invoke("plugin:window|primary_monitor"),
    monitorFromPoint: (x, y) => invoke("plugin:window|monitor_from_point", { x, y }),
    cursorPosition: () => invoke("plugin:window|cursor_position"),
  });

  class Webview {
    constructor(label = null, windowLabel = label) {
      this.label = label;
      this.window = new Window(windowLabel);
    }
    position() { return invoke("plugin:webview|webview_position", withLabel(this.label)); }
    size() { return invoke("plugin:webview|webview_size", withLabel(this.label)); }
    internalToggleDevtools() { return invoke("plugin:webview|internal_toggle_devtools", withLabel(this.label)); }
  }

  const webviewApi = Object.freeze({
    Webview,
    getCurrentWebview: () => new Webview(null),
    getAllWebviews: async () =>
      (await invoke("plugin:webview|get_all_webviews")).map((w) => new Webview(w.label, w.windowLabel)),
  });

  // ---- The application.
  const appApi = Object.freeze({
    getName: () => invoke("plugin:app|name"),
    getVersion: () => invoke("plugin:app|version"),
    getIdentifier: () => invoke("plugin:app|identifier"),
    getToolkitVersion: () => invoke("plugin:app|toolkit_version"),
    getBundleType: () => invoke("plugin:app|bundle_type"),
    supportsMultipleWindows: () => invoke("plugin:app|supports_multiple_windows"),
    // Accepted, but a Linux desktop has no application-level events (back button, lifecycle):
    // the handler is never called.
    listen: async (event, handler) => {
      const channel = new Channel(handler);
      await invoke("plugin:app|register_listener", { event, handler: channel });
      return () => invoke("plugin:app|remove_listener", { event, channelId: channel.id });
    },
  });

  // ---- Paths. Directory numbers as plugin:path|resolve_directory takes them.
  const BaseDirectory = Object.freeze({
    Audio: 1, Cache: 2, Config: 3, Data: 4, LocalData: 5, Document: 6, Download: 7, Picture: 8, Public: 9,
    Video: 10, Resource: 11, Temp: 12, AppConfig: 13, AppData: 14, AppLocalData: 15, AppCache: 16, AppLog: 17,
    Desktop: 18, Executable: 19, Font: 20, Home: 21, Runtime: 22, Template: 23,
  });
  const resolveDirectory = (directory, path) => invoke("plugin:path|resolve_directory", { directory, path });
  const pathApi = { BaseDirectory, sep: "/", delimiter: ":", resolveDirectory };
  for (const [name, number] of Object.entries(BaseDirectory))
    pathApi[name[0].toLowerCase() + name.slice(1) + "Dir"] = () => resolveDirectory(number);
  Object.assign(pathApi, {
    basename: (path, ext) => invoke("plugin:path|basename", { path, ext }),
    dirname: (path) => invoke("plugin:path|dirname", { path }),
    extname: (path) => invoke("plugin:path|extname", { path }),
    isAbsolute: (path) => invoke("plugin:path|is_absolute", { path }),
    normalize: (path) => invoke("plugin:path|normalize", { path }),
    join: (...paths) => invoke("plugin:path|join", { paths }),
    resolve: (...paths) => invoke("plugin:path|resolve", { paths }),
  });

  // ---- Images, held by the shell as resources of this page.
  const byteList = (bytes) =>
    Array.from(bytes instanceof ArrayBuffer ? new Uint8Array(bytes) : ArrayBuffer.isView(bytes) ?
      new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength) : bytes);

  class Image extends Resource {
    // RGBA pixels, four bytes a pixel, rows from the top.
    static async new(rgba, width, height) {
      return new Image(await invoke("plugin:image|new", { rgba: byteList(rgba), width, height }));
    }
    // The bytes of a PNG, JPEG or ICO file.
    static async fromBytes(bytes) {
      return new Image(await invoke("plugin:image|from_bytes", { bytes: byteList(bytes) }));
    }
    static async fromPath(path) {
      return new Image(await invoke("plugin:image|from_path", { path }));
    }
    async rgba() {
      return new Uint8Array(await invoke("plugin:image|rgba", { rid: this.rid }));
    }
    size() {
      return invoke("plugin:image|size", { rid: this.rid });
    }
  }


  // ---- Menus: page-made menus shown in a popup, as a window's menu bar, or on a tray icon. A
  // click calls the item's action with its id, and emits "shell:menu-event" with the id to every
  // listening page. Never reaches the application's own menu handlers.
  const menuClasses = {};
  function menuHandle(entry) {
    if (entry === null || entry === undefined) return null;
    const Class = menuClasses[entry.kind] || MenuItem;
    return new Class(entry.rid, entry.id);
  }
  function menuRids(items) {
    return (items ?? []).map((item) => (item instanceof Resource ? item.rid : item));
  }
  async function newMenuNode(kind, options = {}, action) {
    const { items, ...rest } = options;
    // Plain option objects in `items` become items first.
    const made = [];
    for (const item of items ?? []) {
      if (item instanceof Resource) made.push(item);
      else if (item && item.item !== undefined) made.push(await PredefinedMenuItem.new(item));
      else if (item && item.items !== undefined) made.push(await Submenu.new(item));
      else if (item && item.checked !== undefined) made.push(await CheckMenuItem.new(item));
      else if (item && item.icon !== undefined) made.push(await IconMenuItem.new(item));
      else made.push(await MenuItem.new(item ?? {}));
    }
    const args = { kind, options: { ...rest } };
    if (items !== undefined) args.options.items = menuRids(made);
    if (rest.icon instanceof Resource) args.options.icon = rest.icon.rid;
    if (typeof action === "function") args.handler = new Channel(action);
    return invoke("plugin:menu|new", args);
  }

  // Shared by menus and submenus: the list of items.
  const ItemsMixin = (Base) =>
    class extends Base {
      append(items) {
        return invoke("plugin:menu|append", { rid: this.rid, items: menuRids([].concat(items)) });
      }
      prepend(items) {
        return invoke("plugin:menu|prepend", { rid: this.rid, items: menuRids([].concat(items)) });
      }
      insert(items, position) {
        return invoke("plugin:menu|insert", { rid: this.rid, items: menuRids([].concat(items)), position });
      }
      remove(item) {
        return invoke("plugin:menu|remove", { rid: this.rid, item: item.rid });
      }
      async removeAt(position) {
        return menuHandle(await invoke("plugin:menu|remove_at", { rid: this.rid, position }));
      }
      async items() {
        return (await invoke("plugin:menu|items", { rid: this.rid })).map(menuHandle);
      }
      async get(id) {
        return menuHandle(await invoke("plugin:menu|get", { rid: this.rid, id }));
      }
      // `at`: {x, y} in CSS pixels of the window's page; absent: at the pointer.
      popup(at, window) {
        return invoke("plugin:menu|popup", { rid: this.rid, at: at ?? null, window: window ?? null });
      }
    };

  // Text, enabled state and accelerator: every item but a separator.
  const TextMixin = (Base) =>
    class extends Base {
      text() {
        return invoke("plugin:menu|text", { rid: this.rid });
      }
      setText(text) {
        return invoke("plugin:menu|set_text", { rid: this.rid, text });
      }
      isEnabled() {
        return invoke("plugin:menu|is_enabled", { rid: this.rid });
      }
      setEnabled(enabled) {
        return invoke("plugin:menu|set_enabled", { rid: this.rid, enabled });
      }
      setAccelerator(accelerator) {
        return invoke("plugin:menu|set_accelerator", { rid: this.rid, accelerator: accelerator ?? null });
      }
    };

  class Menu extends ItemsMixin(IdentifiedResource) {
    static async new(options = {}) {
      return menuHandle(await newMenuNode("Menu", options));
    }
    // File, Edit, View, Window and Help of predefined items.
    static async default() {
      return menuHandle(await invoke("plugin:menu|create_default"));
    }
    // A Linux desktop has no application menu: every window shows it as its menu bar.
    setAsAppMenu() {
      return invoke("plugin:menu|set_as_app_menu", { rid: this.rid });
    }
    setAsWindowMenu(window) {
      return invoke("plugin:menu|set_as_window_menu", { rid: this.rid, window: window ?? null });
    }
  }

  class Submenu extends ItemsMixin(TextMixin(IdentifiedResource)) {
    static async new(options = {}) {
      return menuHandle(await newMenuNode("Submenu", options));
    }
    // macOS only: answer null here.
    setAsWindowsMenuForNSApp() {
      return invoke("plugin:menu|set_as_windows_menu_for_nsapp", { rid: this.rid });
    }
    setAsHelpMenuForNSApp() {
      return invoke("plugin:menu|set_as_help_menu_for_nsapp", { rid: this.rid });
    }
  }

  class MenuItem extends TextMixin(IdentifiedResource) {
    static async new(options = {}) {
      return menuHandle(await newMenuNode("MenuItem", options, options.action));
    }
  }

  class CheckMenuItem extends TextMixin(IdentifiedResource) {
    static async new(options = {}) {
      return menuHandle(await newMenuNode("Check", options, options.action));
    }
    isChecked() {
      return invoke("plugin:menu|is_checked", { rid: this.rid });
    }
    setChecked(checked) {
      return invoke("plugin:menu|set_checked", { rid: this.rid, checked });
    }
  }

  class IconMenuItem extends TextMixin(IdentifiedResource) {
    static async new(options = {}) {
      return menuHandle(await newMenuNode("Icon", options, options.action));
    }
    setIcon(icon) {
      return invoke("plugin:menu|set_icon", { rid: this.rid, icon: icon instanceof Resource ? icon.rid : icon ?? null });
    }
  }

  // `item`: "Separator", "Copy", "Cut", "Paste", "SelectAll", "Undo", "Redo", "Minimize",
  // "Maximize", "Fullscreen", "Hide", "CloseWindow", "Quit" or "About".
  class PredefinedMenuItem extends TextMixin(IdentifiedResource) {
    static async new(options = {}) {
      return menuHandle(await newMenuNode("Predefined", options));
    }
  }

  Object.assign(menuClasses, {
    Menu,
    Submenu,
    MenuItem,
    Check: CheckMenuItem,
    Icon: IconMenuItem,
    Predefined: PredefinedMenuItem,
  });

  // ---- Tray icons: more icons beside the application's own, each with its own menu and events.
  class TrayIcon extends IdentifiedResource {
    // options: id, icon (Image or rid), menu (Menu or Submenu), tooltip, title,
    // showMenuOnLeftClick, action (called with each event: {type, id, position, rect, button,
    // buttonState}).
    static async new(options = {}) {
      const { action, icon, menu, ...rest } = options;
      const args = {
        options: {
          ...rest,
          icon: icon instanceof Resource ? icon.rid : icon ?? null,
          menu: menu instanceof Resource ? menu.rid : menu ?? null,
        },
      };
      if (typeof action === "function") args.handler = new Channel(action);
      const [rid, id] = await invoke("plugin:tray|new", args);
      return new TrayIcon(rid, id);
    }
    // Only the calling page's own icons.
    static async getById(id) {
      const rid = await invoke("plugin:tray|get_by_id", { id });
      return rid === null ? null : new TrayIcon(rid, id);
    }
    static removeById(id) {
      return invoke("plugin:tray|remove_by_id", { id });
    }
    setIcon(icon) {
      return invoke("plugin:tray|set_icon", { rid: this.rid, icon: icon instanceof Resource ? icon.rid : icon ?? null });
    }
    setMenu(menu) {
      return invoke("plugin:tray|set_menu", { rid: this.rid, menu: menu instanceof Resource ? menu.rid : menu ?? null });
    }
    setTooltip(tooltip) {
      return invoke("plugin:tray|set_tooltip", { rid: this.rid, tooltip: tooltip ?? null });
    }
    setTitle(title) {
      return invoke("plugin:tray|set_title", { rid: this.rid, title: title ?? null });
    }
    setVisible(visible) {
      return invoke("plugin:tray|set_visible", { rid: this.rid, visible });
    }
    // Checked and kept; this desktop's icons carry pixels, so no file is written there.
    setTempDirPath(path) {
      return invoke("plugin:tray|set_temp_dir_path", { rid: this.rid, path: path ?? null });
    }
    // macOS only: accepted, no effect.
    setIconAsTemplate(asTemplate) {
      return invoke("plugin:tray|set_icon_as_template", { rid: this.rid, asTemplate });
    }
    setShowMenuOnLeftClick(onLeft) {
      return invoke("plugin:tray|set_show_menu_on_left_click", { rid: this.rid, onLeft });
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
    window: windowApi,
    webview: webviewApi,
    app: appApi,
    path: Object.freeze(pathApi),
    image: Object.freeze({ Image }),
    menu: Object.freeze({ Menu, Submenu, MenuItem, CheckMenuItem, IconMenuItem, PredefinedMenuItem }),
    tray: Object.freeze({ TrayIcon }),
    Channel,
    Resource,
  };
  Object.defineProperty(shell, "__deliver", { value: deliver });
  Object.defineProperty(shell, "__channel", { value: deliverChannels });
  Object.defineProperty(window, "__SHELL__", { value: shell, writable: false, configurable: false });
}
