// page script: global_shortcut (filled in with its plugin)
