// The notification member of the page API.
(function () {
  "use strict";
  const api = window.__CASEMENT__;
  if (!api || api.notification) {
    return;
  }
  const { invoke, transformCallback } = api.core;
  const cmd = (name, args) => invoke("plugin:notification|" + name, args);

  async function listener(event, handler) {
    const id = transformCallback(handler);
    await cmd("register_listener", { event, handler: id });
    // Nothing native to remove: a dropped callback is simply never called again.
    return {
      unregister: async () => window.__CASEMENT_INTERNALS__?.unregisterCallback?.(id),
    };
  }

  Object.defineProperty(api, "notification", {
    enumerable: true,
    value: Object.freeze({
      Importance: Object.freeze({ None: 0, Min: 1, Low: 2, Default: 3, High: 4 }),
      Visibility: Object.freeze({ Secret: -1, Private: 0, Public: 1 }),
      isPermissionGranted: () => cmd("is_permission_granted"),
      async requestPermission() {
        return window.Notification ? window.Notification.requestPermission()
                                   : cmd("request_permission");
      },
      // A title, or options with at least a title.
      sendNotification(options) {
        const sent = typeof options === "string" ? { title: options } : options;
        return cmd("notify", { options: sent });
      },
      show: (options) => cmd("show", { options }),
      batch: (notifications) => cmd("batch", { notifications }),
      registerActionTypes: (types) => cmd("register_action_types", { types }),
      pending: () => cmd("get_pending"),
      cancel: (ids) => cmd("cancel", { notifications: ids }),
      cancelAll: () => cmd("cancel", {}),
      active: () => cmd("get_active"),
      removeActive: (list) => cmd("remove_active", { notifications: list }),
      removeAllActive: () => cmd("remove_active", {}),
      createChannel: (channel) => cmd("create_channel", { ...channel }),
      removeChannel: (id) => cmd("delete_channel", { id }),
      channels: () => cmd("list_channels"),
      checkPermissions: () => cmd("check_permissions"),
      permissionState: () => cmd("permission_state"),
      onNotificationReceived: (handler) => listener("notification", handler),
      onAction: (handler) => listener("actionPerformed", handler),
    }),
  });
})();
