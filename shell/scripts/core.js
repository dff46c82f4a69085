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

  class MenuItemBase extends Resource {
    #id;
    constructor(rid, id) {
      super(rid);
      this.#id = id;
    }
    get id() {
      return this.#id;
    }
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

  class Menu extends ItemsMixin(MenuItemBase) {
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

  class Submenu extends ItemsMixin(TextMixin(MenuItemBase)) {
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

  class MenuItem extends TextMixin(MenuItemBase) {
    static async new(options = {}) {
      return menuHandle(await newMenuNode("MenuItem", options, options.action));
    }
  }

  class CheckMenuItem extends TextMixin(MenuItemBase) {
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

  class IconMenuItem extends TextMixin(MenuItemBase) {
    static async new(options = {}) {
      return menuHandle(await newMenuNode("Icon", options, options.action));
    }
    setIcon(icon) {
      return invoke("plugin:menu|set_icon", { rid: this.rid, icon: icon instanceof Resource ? icon.rid : icon ?? null });
    }
  }

  // `item`: "Separator", "Copy", "Cut", "Paste", "SelectAll", "Undo", "Redo", "Minimize",
  // "Maximize", "Fullscreen", "Hide", "CloseWindow", "Quit" or "About".
  class PredefinedMenuItem extends TextMixin(MenuItemBase) {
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
  class TrayIcon extends Resource {
    #id;
    constructor(rid, id) {
      super(rid);
      this.#id = id;
    }
    get id() {
      return this.#id;
    }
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
    Channel,
    Resource,
    menu: Object.freeze({ Menu, Submenu, MenuItem, CheckMenuItem, IconMenuItem, PredefinedMenuItem }),
    tray: Object.freeze({ TrayIcon }),
  };
  Object.defineProperty(shell, "__deliver", { value: deliver });
  Object.defineProperty(shell, "__channel", { value: deliverChannels });
  Object.defineProperty(window, "__SHELL__", { value: shell, writable: false, configurable: false });
}
