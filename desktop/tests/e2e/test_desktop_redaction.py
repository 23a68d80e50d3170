"""What the program keeps of the token it holds, in the real program: a token the tool echoes on its standard error
in another form than its own bytes (JSON-escaped, percent-encoded, in other letters) is redacted from app.log too."""

from desktop_e2e import desktop, fake_tool, graphical_session, wait_for  # noqa: F401


def test_app_log_keeps_no_form_of_the_token_the_server_echoes(tmp_path, fake_tool, desktop):
    fake_tool.script({"calls": {"app serve": {"echo_token": ["json", "percent", "lower"]}}})
    process = desktop(fake_tool.environment(tmp_path / "config"))
    app_log = tmp_path / "config" / "logs" / "app.log"
    text = lambda: app_log.read_text() if app_log.exists() else ""  # noqa: E731
    assert wait_for(lambda: text().count("the service refused the token") == 3), text()
    token = next(record["token"]["access_token"] for record in fake_tool.records() if "token" in record)
    forms = [token, token.lower(), "".join("\\u%04x" % ord(letter) for letter in token),
             "".join("%%%02X" % ord(letter) for letter in token)]
    shown = text()
    assert [form for form in forms if form in shown] == [], shown
    assert shown.count("the service refused the token REDACTED") == 3, shown
    assert process.poll() is None
