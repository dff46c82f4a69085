// page script: updater (filled in with its plugin)
