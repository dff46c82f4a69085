// page script: notification (filled in with its plugin)
