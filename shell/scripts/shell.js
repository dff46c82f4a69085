// page script: shell (filled in with its plugin)
