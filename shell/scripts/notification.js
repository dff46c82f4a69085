// Page interface of the notification plugin: window.__SHELL__.notification.
if (window.__SHELL__ && !window.__SHELL__.notification) {
  const plugin = (command, args) => window.__SHELL__.invoke("plugin:notification|" + command, args);
  window.__SHELL__.notification = Object.freeze({
    isPermissionGranted: () => plugin("is_permission_granted"),
    requestPermission: () => plugin("request_permission"),
    permissionState: () => plugin("permission_state"),
    checkPermissions: () => plugin("check_permissions"),
    sendNotification: (options) =>
      plugin("notify", { options: typeof options === "string" ? { title: options } : options }),
    cancel: (notifications) => plugin("cancel", { notifications }),
    getActive: () => plugin("get_active"),
    removeActive: (notifications) => plugin("remove_active", { notifications }),
    getPending: () => plugin("get_pending"),
    createChannel: (channel) => plugin("create_channel", { ...channel }),
    removeChannel: (id) => plugin("delete_channel", { id }),
    channels: () => plugin("list_channels"),
    registerActionTypes: (types) => plugin("register_action_types", { types }),
  });
}
