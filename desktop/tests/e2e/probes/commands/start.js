
out.started = await call("start_server", {});
out.user = await call("current_user");
