
out.signed_in = await call("begin_sign_in", { name: "work", endpoint: "https://127.0.0.1:1" });
out.roles_before = await call("list_roles");
out.switched = await call("switch_role", { roleId: 2 });
await until(() => heard.some(([event]) => event === "role-changed"));
out.roles_after = await call("list_roles");
out.signed_out = await call("sign_out");
out.roles_signed_out = await call("list_roles");
