// page script: core (filled in with its plugin)
