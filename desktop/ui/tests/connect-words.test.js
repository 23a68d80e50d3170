// The decisions behind connecting, without elements: the connect steps, the requests and
// their refusals, addresses shown without credentials, the advice for a failure, what a
// profile listing decides, what an edit means, the sign-in's sentences and who the
// window is connected as.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { pageSuite } from "./harness/page-suite.js";

const suite = pageSuite({ sharedPage: "connect" });
const inPage = (script, argument) => suite.page.evaluate(script, argument);

const WORK = { name: "work", endpoint: "https://api.example.test", token_store: "session", default: false, terminal_signed_in: true };
const HOME = { name: "home", endpoint: "https://home.example.test", token_store: "session", default: false, terminal_signed_in: false };
const OLD = { name: "old", endpoint: "https://old.example.test", token_store: "keyring", default: false };

describe("addresses shown to a reader", () => {
  test("lose their user name and password, a password holding '@' and text no parser reads included", async () => {
    const cases = [
      ["https://api.example.test/x?y=1", "https://api.example.test/x?y=1"],
      ["https://ann:secret@api.example.test/path", "https://api.example.test/path"],
      ["https://ann:p@ss@api.example.test/path", "https://api.example.test/path"],
      ["https://ann:p@ss@word@api.example.test", "https://api.example.test"],
      ["https://ann@api.example.test/?mail=a@b", "https://api.example.test/?mail=a@b"],
      ["https://ann:p@ss@host:notaport/x", "https://host:notaport/x"],
      ["https://ann:line\nbreak@host:bad", "https://host:bad"],
      ["not an address", "not an address"],
      ["", ""],
    ];
    const shown = await inPage((urls) => urls.map((url) => window.connect.withoutUserinfo(url)), cases.map(([url]) => url));
    assert.deepEqual(shown, cases.map(([, expected]) => expected));
  });

  test("an endpoint becomes an address: trimmed, https before anything but http or https", async () => {
    const cases = [
      ["  api.example.test  ", "https://api.example.test"],
      [" HTTP://Local.test:8080 ", "HTTP://Local.test:8080"],
      ["https://api.example.test/", "https://api.example.test/"],
      ["ftp://files.example.test", "https://ftp://files.example.test"],
    ];
    const made = await inPage((typed) => typed.map((value) => new window.connect.EndpointUrl(value).url), cases.map(([typed]) => typed));
    assert.deepEqual(made, cases.map(([, url]) => url));
  });
});

describe("requests", () => {
  test("refuse before asking, the name judged first, and a sign-in never carries more than its name and address", async () => {
    const seen = await inPage(() => {
      const { ConnectRequest, SignInRequest } = window.connect;
      const refusal = (make) => {
        try {
          return { answered: make() };
        } catch (error) {
          return { refused: error.message };
        }
      };
      return {
        noProfile: refusal(() => ConnectRequest.existing(null)),
        existing: refusal(() => ConnectRequest.existing("work").args),
        bothEmpty: refusal(() => SignInRequest.of({ name: " ", endpoint: "" })),
        noEndpoint: refusal(() => SignInRequest.of({ name: "work", endpoint: "  " })),
        signIn: refusal(() => SignInRequest.of({ name: " work ", endpoint: " api.example.test " }).args),
      };
    });
    assert.deepEqual(seen, {
      noProfile: { refused: "Choose a profile." },
      existing: { answered: { profile: "work" } },
      bothEmpty: { refused: "Give the new profile a name." },
      noEndpoint: { refused: "Enter the endpoint URL." },
      signIn: { answered: { name: "work", endpoint: "https://api.example.test" } },
    });
  });
});

describe("ConnectTrouble", () => {
  test("advises on whole words only, the first matching line winning", async () => {
    const SIGN_IN = "Sign in again — a sign-in that has been revoked or has expired reads like this.";
    const CERTIFICATE = "The endpoint's certificate was refused. Use an https endpoint this machine trusts — no certificate check is ever skipped.";
    const REACH = "Check the endpoint, and that this machine can reach it.";
    const LOCAL = "The local server could not start. Its log will say why.";
    const cases = [
      ["error sending request for url", null],
      ["connection refused", REACH],
      ["the service answered 401", SIGN_IN],
      ["Forbidden", SIGN_IN],
      ["token expired; connection reset", SIGN_IN],
      ["unsupported", null],
      ["disconnected", null],
      ["TLS handshake failed", CERTIFICATE],
      ["self-signed certificate in chain", CERTIFICATE],
      ["self signed", CERTIFICATE],
      ["dns error: name or service not known", REACH],
      ["operation timed out", REACH],
      ["the local server exited with status 3", LOCAL],
      ["port 0 was announced", LOCAL],
      [null, null],
    ];
    const advice = await inPage((texts) => texts.map((text) => window.connect.ConnectTrouble.about(text)), cases.map(([text]) => text));
    assert.deepEqual(advice, cases.map(([, said]) => said));
  });

  test("a server not reached is said one way, named without credentials; unreachable is judged by the reason", async () => {
    const seen = await inPage(() => {
      const { ConnectTrouble } = window.connect;
      return {
        named: ConnectTrouble.couldNotReach("https://ann:p@ss@api.example.test"),
        none: ConnectTrouble.couldNotReach(null),
        empty: ConnectTrouble.couldNotReach(""),
        byReason: ConnectTrouble.isUnreachable({ reason: "unreachable", message: "x" }),
        byWords: ConnectTrouble.isUnreachable("the Tolvane server could not be reached"),
        otherReason: ConnectTrouble.isUnreachable({ reason: "failed", message: "unreachable" }),
      };
    });
    assert.deepEqual(seen, {
      named: "Could not reach https://api.example.test. It may be down, or this computer may be offline.",
      none: "Could not reach this address. It may be down, or this computer may be offline.",
      empty: "Could not reach this address. It may be down, or this computer may be offline.",
      byReason: true, byWords: false, otherReason: false,
    });
  });
});

describe("ConnectStep", () => {
  const described = () => inPage(() => {
    const { ConnectStep } = window.connect;
    const browser = { name: "work", signsInWithBrowser: true };
    const token = { name: "old", signsInWithBrowser: false };
    const facts = (step) => ({
      title: step.title, lead: step.lead, label: step.submitLabel, entering: step.isEntering, shown: step.shownEndpoint,
      leads: step.leadsToSignIn, edit: step.offersEdit, required: step.endpointRequired, pointsToEdit: step.pointsToEdit,
    });
    const steps = {
      choosing: ConnectStep.choosing({ known: browser }),
      choosingStale: ConnectStep.choosing({ known: browser, stale: true }),
      choosingToken: ConnectStep.choosing({ known: token }),
      choosingUnreachable: ConnectStep.choosing({ known: browser }).couldNotReach(true),
      adding: ConnectStep.signingIn({ filled: { name: "", endpoint: "" }, back: true }),
      addingOverBrowserName: ConnectStep.signingIn({ filled: { name: "", endpoint: "" } }).named(browser),
      storedEndpoint: ConnectStep.signingIn({ known: browser, filled: { name: "work", endpoint: "https://ann:pw@api.example.test" } }),
      tokenProfile: ConnectStep.signingIn({ known: token, filled: { name: "old", endpoint: "" } }),
      unreachableSignIn: ConnectStep.signingIn({ known: browser, filled: { name: "work", endpoint: "" } }).couldNotReach(true),
      waiting: ConnectStep.signingIn({ known: browser, filled: { name: "work", endpoint: "http://api.example.test" } })
        .waiting({ profile: "work", endpoint: "https://ann:pw@api.example.test" }),
      editing: ConnectStep.editing({ profile: "work", endpoint: "https://api.example.test", known: browser }),
      editingToken: ConnectStep.editing({ profile: "old", known: token }),
      editingUnreachable: ConnectStep.editing({ profile: "work", endpoint: "https://x.test", known: browser }).couldNotReach(true),
    };
    return Object.fromEntries(Object.entries(steps).map(([name, step]) => [name, facts(step)]));
  });

  test("each step's title, lead, button and parts", async () => {
    const BROWSER = "Your browser opens so you can approve this computer.";
    const base = { entering: true, shown: null, leads: false, edit: false, required: true, pointsToEdit: false };
    const choose = { ...base, title: "Connect", lead: "Choose the profile you want to connect to.", entering: false };
    assert.deepEqual(await described(), {
      choosing: { ...choose, label: "Connect" },
      choosingStale: { ...choose, label: "Sign in…", leads: true },
      choosingToken: { ...choose, label: "Sign in…", leads: true },
      choosingUnreachable: { ...choose, label: "Try again", edit: true },
      adding: { ...base, title: "Add a profile", lead: BROWSER, label: "Sign in with browser" },
      addingOverBrowserName: { ...base, title: "Sign in to work", lead: BROWSER, label: "Sign in with browser", pointsToEdit: true },
      storedEndpoint: { ...base, title: "Sign in to work", lead: BROWSER, label: "Sign in with browser", entering: false, shown: "https://api.example.test" },
      tokenProfile: {
        ...base, title: "Sign in to old", lead: `${BROWSER} This replaces the access token this profile used before.`, label: "Sign in with browser",
      },
      unreachableSignIn: { ...base, title: "Sign in to work", lead: BROWSER, label: "Try again", edit: true },
      waiting: { ...base, title: "Sign in to work", lead: "https://api.example.test", label: "Sign in with browser", entering: false },
      editing: {
        ...base, title: "Edit work", lead: "A new address signs in again there. Until that works, the profile stays as it is.", label: "Save",
      },
      editingToken: {
        ...base, title: "Edit old", required: false, label: "Save",
        lead: "A new address signs in again there and replaces the access token this profile used before. Until that works, the profile stays as it is.",
      },
      editingUnreachable: {
        ...base, title: "Edit work", lead: "A new address signs in again there. Until that works, the profile stays as it is.", label: "Try again",
      },
    });
  });

  test("derivations answer new steps, and only the kinds they concern change", async () => {
    const seen = await inPage(() => {
      const { ConnectStep } = window.connect;
      const known = { name: "work", signsInWithBrowser: true };
      const editing = ConnectStep.editing({ profile: "work", endpoint: "https://a.test", known });
      const choosing = ConnectStep.choosing({ known });
      const stored = ConnectStep.signingIn({ known, filled: { name: "work", endpoint: "http://a.test" } }).couldNotReach(true);
      const moved = stored.waiting({ profile: "work", endpoint: "https://a.test" });
      return {
        editNamed: editing.named(null) === editing,
        chooseWaiting: choosing.waiting({ profile: "work", endpoint: "x" }) === choosing,
        frozen: Object.isFrozen(stored),
        unreachableKept: stored.unreachable,
        movedEndpoint: moved.filled.endpoint,
        movedUnreachable: moved.unreachable,
        backAfterWait: moved.waiting(null).shownEndpoint,
        prefill: editing.prefill,
        requestAtStored: moved.waiting(null).requestFrom({ name: "typed over", endpoint: "" }).args,
      };
    });
    assert.deepEqual(seen, {
      editNamed: true, chooseWaiting: true, frozen: true, unreachableKept: true, movedEndpoint: "https://a.test",
      movedUnreachable: false, backAfterWait: "https://a.test", prefill: { name: "work", endpoint: "https://a.test" },
      requestAtStored: { name: "work", endpoint: "https://a.test" },
    });
  });

  test("which profile a sign-in made elsewhere would resume, given what the boxes hold", async () => {
    const seen = await inPage(() => {
      const { ConnectStep } = window.connect;
      const known = { name: "work", signsInWithBrowser: true };
      const fresh = ConnectStep.signingIn({ filled: { name: "default", endpoint: "" } });
      const added = ConnectStep.signingIn({ back: true, filled: { name: "", endpoint: "" } });
      const stored = ConnectStep.signingIn({ known, filled: { name: "work", endpoint: "https://a.test" } });
      const stale = ConnectStep.signingIn({ known, filled: { name: "work", endpoint: "" } });
      return [
        ConnectStep.choosing({ known }).resumedBySignInElsewhere({}),
        ConnectStep.choosing().resumedBySignInElsewhere({}),
        fresh.resumedBySignInElsewhere({ name: "default", endpoint: "" }),
        fresh.resumedBySignInElsewhere({ name: "default", endpoint: "a" }),
        added.resumedBySignInElsewhere({ name: "", endpoint: "" }),
        stored.resumedBySignInElsewhere({ name: "anything", endpoint: "typed" }),
        stale.resumedBySignInElsewhere({ name: "work", endpoint: "" }),
        stale.resumedBySignInElsewhere({ name: "work ", endpoint: "" }),
        stored.waiting({ profile: "work", endpoint: "https://a.test" }).resumedBySignInElsewhere({}),
        ConnectStep.editing({ profile: "work", known }).resumedBySignInElsewhere({ name: "work", endpoint: "" }),
      ];
    });
    assert.deepEqual(seen, [
      { profile: "work" }, { profile: null }, { profile: null }, null, null, { profile: "work" }, { profile: "work" }, null, null, null,
    ]);
  });
});

describe("ProfileOptions", () => {
  test("decides the offered profiles, the one to open on, and who may be switched to", async () => {
    const rows = [
      { name: "blank", endpoint: "   ", token_store: "session", default: true },
      { ...WORK, endpoint: " https://api.example.test " }, HOME, OLD,
    ];
    const seen = await inPage(([listed]) => {
      const { ProfileOptions } = window.connect;
      const options = new ProfileOptions(listed);
      const none = new ProfileOptions("not a list");
      return {
        profiles: options.profiles,
        initial: options.initial,
        othersThanWork: options.othersThan("work").map((row) => row.name),
        onlyWork: new ProfileOptions([listed[1]]).othersThan("work"),
        defaultName: options.defaultName,
        endpointOfWork: options.endpointOf("work"),
        endpointOfBlank: options.endpointOf("blank"),
        known: [options.known(" work "), options.known("Work"), options.known("old")],
        holds: [options.holdsSession("work"), options.holdsSession("home"), options.holdsSession("nobody")],
        none: { profiles: none.profiles, initial: none.initial, suggested: none.suggestedName, defaultName: none.defaultName },
        suggested: options.suggestedName,
      };
    }, [rows]);
    assert.deepEqual(seen, {
      profiles: [
        { name: "blank", endpoint: null, isDefault: true, stale: true },
        { name: "work", endpoint: " https://api.example.test ", isDefault: false, stale: false },
        { name: "home", endpoint: "https://home.example.test", isDefault: false, stale: false },
        { name: "old", endpoint: "https://old.example.test", isDefault: false, stale: false },
      ],
      initial: "work",
      othersThanWork: ["home"],
      onlyWork: [],
      defaultName: "blank",
      endpointOfWork: " https://api.example.test ",
      endpointOfBlank: null,
      known: [{ name: "work", signsInWithBrowser: true }, null, { name: "old", signsInWithBrowser: false }],
      holds: [true, false, false],
      none: { profiles: [], initial: null, suggested: "default", defaultName: null },
      suggested: "",
    });
  });

  test("opens on the usable default, else the first usable, and tells which profiles newly hold a session", async () => {
    const seen = await inPage(([work, home]) => {
      const { ProfileOptions } = window.connect;
      const before = new ProfileOptions([work, home]);
      const after = new ProfileOptions([work, { ...home, terminal_signed_in: true }]);
      return {
        secondIsDefault: new ProfileOptions([work, { ...home, default: true }]).initial,
        staleDefault: new ProfileOptions([{ name: "a", endpoint: null, default: true }, home]).initial,
        onlyStale: new ProfileOptions([{ name: "a" }]).initial,
        since: after.signedInSince(before),
        sinceUnchanged: before.signedInSince(before),
      };
    }, [WORK, HOME]);
    assert.deepEqual(seen, { secondIsDefault: "home", staleDefault: "home", onlyStale: "a", since: ["home"], sinceUnchanged: [] });
  });
});

describe("ProfileEdit", () => {
  test("an edit renames, moves through a sign-in, changes nothing, or is refused", async () => {
    const stored = { profile: "work", endpoint: "https://api.example.test/" };
    const cases = [
      [stored, { name: "work", endpoint: "api.example.test" }, { changesNothing: true, args: { name: "work" }, signIn: null, name: "work" }],
      [stored, { name: "work", endpoint: "https://API.example.test" },
        { changesNothing: false, args: { name: "work" }, signIn: { name: "work", endpoint: "https://API.example.test" }, name: "work" }],
      [stored, { name: " job ", endpoint: "https://api.example.test" },
        { changesNothing: false, args: { name: "work", newName: "job" }, signIn: null, name: "job" }],
      [stored, { name: "job", endpoint: "other.example.test" }, { refused: "Change the name and the address one at a time." }],
      [stored, { name: "work", endpoint: " " }, { refused: "Enter the endpoint URL." }],
      [stored, { name: "  ", endpoint: "x" }, { refused: "Give the profile a name." }],
      [{ profile: "blank", endpoint: null }, { name: "renamed", endpoint: "" },
        { changesNothing: false, args: { name: "blank", newName: "renamed" }, signIn: null, name: "renamed" }],
    ];
    const seen = await inPage((edits) => edits.map(([step, values]) => {
      try {
        const edit = window.connect.ProfileEdit.of(step, values);
        return { changesNothing: edit.changesNothing, args: edit.args, signIn: edit.signIn?.args ?? null, name: edit.name };
      } catch (error) {
        return { refused: error.message };
      }
    }), cases);
    assert.deepEqual(seen, cases.map(([, , expected]) => expected));
  });
});

describe("BrowserSignIn", () => {
  test("every reason reads the same sentence, a switch to https adds its line, cancelled reads as nothing", async () => {
    const HTTPS = "Plain http works only for this computer, so this signs in over https.";
    const cases = [
      [{ reason: "denied" }, "You declined the sign-in."],
      [{ reason: "expired" }, "The code expired — start again."],
      [{ reason: "no_browser_sign_in" }, "This server does not offer browser sign-in. The desktop app needs a newer Tolvane server."],
      [{ reason: "unreachable" }, "Could not reach https://api.example.test. It may be down, or this computer may be offline."],
      [{ reason: "not_saved" }, "This computer could not keep the sign-in — try again."],
      [{ reason: "gate_closed" }, "Tolvane is updating — try again in a moment."],
      [{ reason: "needs_sign_in" }, "Sign in with your browser to use profile work."],
      [{ reason: "ended_by_server" }, "The sign-in failed — try again."],
      [{ reason: "role_not_held" }, "The sign-in failed — try again."],
      [{ reason: "ended" }, "The sign-in failed — try again."],
      [{ reason: "not_signed_in" }, "The sign-in failed — try again."],
      [{ reason: "failed", message: "a sign-in's endpoint may not carry a user name or password" }, "The sign-in failed — try again."],
      [{ reason: "failed" }, "The sign-in failed — try again."],
    ];
    const seen = await inPage(([refusals, https]) => {
      const { BrowserSignIn } = window.connect;
      const started = BrowserSignIn.ready({ profile: "work", endpoint: "https://ann:pw@api.example.test" }).starting();
      const switched = started.switchedTo("https://api.example.test");
      return {
        sentences: refusals.map((refusal) => started.failed(refusal).failure),
        // The desktop program's own words stay for Details, with the advice they deserve; a sentence of the table has none.
        details: [{ reason: "failed", message: "the service refused the token" }, { reason: "denied" }]
          .map((refusal) => [started.failed(refusal).failureDetails, started.failed(refusal).failureAdvice]),
        unreachable: [started.failed({ reason: "unreachable" }).couldNotReach, started.failed({ reason: "denied" }).couldNotReach],
        switchedDenied: switched.failed({ reason: "denied" }).failure,
        switchedCancelled: { step: switched.failed({ reason: "cancelled" }).step, why: switched.failed({ reason: "cancelled" }).why, https },
        cancelled: { step: started.failed({ reason: "cancelled" }).step, failure: started.failed({ reason: "cancelled" }).failure },
      };
    }, [cases.map(([refusal]) => refusal), HTTPS]);
    assert.deepEqual(seen, {
      sentences: cases.map(([, sentence]) => sentence),
      details: [
        ["The sign-in failed: the service refused the token", "Sign in again — a sign-in that has been revoked or has expired reads like this."],
        [null, null],
      ],
      unreachable: [true, false],
      switchedDenied: `You declined the sign-in. ${HTTPS}`,
      switchedCancelled: { step: "ready", why: HTTPS, https: HTTPS },
      cancelled: { step: "ready", failure: null },
    });
  });

  test("a session end says why the reader is here; a code is taken only while starting", async () => {
    const seen = await inPage(() => {
      const { BrowserSignIn } = window.connect;
      const ended = (reason) => BrowserSignIn.afterEnded({ profile: "work", reason }).why;
      const approving = BrowserSignIn.ready({ profile: "work" }).starting().approving({ user_code: "ABCD-1234", link: "https://x", expires_at: 1700000000 });
      return {
        reasons: ["ended_by_server", "not_saved", "needs_sign_in", "something_else"].map(ended),
        approving: { code: approving.code, expiresAt: approving.expiresAt.getTime(), takesCode: approving.takesCode, link: "link" in approving },
        failedTakesCode: BrowserSignIn.ready().starting().failed({ reason: "denied" }).takesCode,
      };
    });
    assert.deepEqual(seen, {
      reasons: [
        "Your session for work ended — sign in again", "This computer could not keep the sign-in — try again.",
        "Sign in with your browser to use profile work.", "Your session for work ended — sign in again",
      ],
      approving: { code: "ABCD-1234", expiresAt: 1700000000000, takesCode: false, link: false },
      failedTakesCode: false,
    });
  });
});

describe("ConnectionIdentity", () => {
  test("names the connection by its user, else its profile, else its host, never with credentials", async () => {
    const cases = [
      [{ endpoint: "https://api.example.test", profile: "work-prod" }, { name: "work-prod", host: "example.test", initials: "WP", subtitle: "https://api.example.test" }],
      [{ endpoint: "https://api.com", profile: "default" }, { name: "default", host: "api.com", initials: "DE", subtitle: "https://api.com" }],
      [{ endpoint: "https://ann:p@ss@api.example.test:8443", profile: null }, { name: "example.test:8443", host: "example.test:8443", initials: "ET", subtitle: "https://api.example.test:8443" }],
      [{ endpoint: "https://ann:p@ss@host:bad", profile: "" }, { name: "host:bad", host: "host:bad", initials: "HO", subtitle: "https://host:bad" }],
      [{ endpoint: "https://api.example.test", profile: null, user: { name: "Jo Smith", initials: "JS" } }, { name: "Jo Smith", host: "example.test", initials: "JS", subtitle: "example.test" }],
      [{ endpoint: "https://api.example.test", profile: "work", user: { name: "Ada", initials: "" } }, { name: "Ada", host: "example.test", initials: "AD", subtitle: "work · example.test" }],
      [{ endpoint: "", profile: null }, { name: "", host: "", initials: "?", subtitle: "" }],
      [{ endpoint: "https://x.test", profile: "𝒜𝒷c" }, { name: "𝒜𝒷c", host: "x.test", initials: "𝒜𝒷", subtitle: "https://x.test" }],
    ];
    const seen = await inPage((identities) => identities.map((given) => {
      const identity = new window.connect.ConnectionIdentity(given);
      return { name: identity.name, host: identity.host, initials: identity.initials, subtitle: identity.subtitle };
    }), cases.map(([given]) => given));
    assert.deepEqual(seen, cases.map(([, expected]) => expected));
  });

  test("the status bar's line says where, and whether the service behind it failed", async () => {
    const seen = await inPage(() => {
      const identity = window.connect.ConnectionIdentity.of({ endpoint: "https://ann:pw@api.example.test", profile: "work" });
      return [identity.said(null), identity.said("offline")];
    });
    assert.deepEqual(seen, [
      { text: "Connected: https://api.example.test (profile work)", failed: false },
      { text: "Not connected: https://api.example.test (profile work)", failed: true },
    ]);
  });
});

describe("ConnectionInHand", () => {
  test("tells which session ends concern the connection in hand", async () => {
    const seen = await inPage(() => {
      const hand = new window.connect.ConnectionInHand();
      const seen = {};
      seen.onNothing = [hand.concerns("p"), hand.isOn(null)];
      const attempt = hand.starting(null);
      seen.connectingDefault = hand.concerns("p");
      attempt.settled({ failed: true });
      seen.afterFailure = hand.concerns("p");
      hand.entered("q");
      seen.onQ = [hand.concerns("p"), hand.concerns("q")];
      hand.entered(null);
      seen.onDefault = hand.isOn(null);
      hand.entered("p");
      seen.onP = [hand.concerns("p"), hand.isOn("p")];
      hand.leave(async () => null);
      seen.leaving = [hand.concerns("p"), hand.isOn("p")];
      return seen;
    });
    assert.deepEqual(seen, {
      onNothing: [false, false], connectingDefault: true, afterFailure: true, onQ: [false, true], onDefault: true,
      onP: [true, true], leaving: [false, false],
    });
  });

  test("leaves once however many ask in the same turn, a tear-down that throws included", async () => {
    const seen = await inPage(async () => {
      const hand = new window.connect.ConnectionInHand();
      let runs = 0;
      const both = await Promise.all([hand.leave(async () => ++runs && "refused"), hand.leave(async () => ++runs)]);
      const throwing = () => {
        runs += 1;
        throw new Error("no");
      };
      const failures = await Promise.allSettled([hand.leave(throwing), hand.leave(throwing)]);
      return { both, runs, failures: failures.map((failure) => failure.reason?.message) };
    });
    assert.deepEqual(seen, { both: ["refused", "refused"], runs: 2, failures: ["no", "no"] });
  });
});

describe("ConnectionUser", () => {
  test("a read that lands after the connection was left names nobody; a restart of the same profile keeps the person", async () => {
    const seen = await inPage(async () => {
      const { ConnectionUser, CurrentUser } = window.connect;
      let answer;
      const invoke = () => new Promise((resolve) => { answer = resolve; });
      const named = [];
      const user = new ConnectionUser({ currentUser: new CurrentUser({ invoke }), onKnown: (who) => named.push(who.name) });
      user.follow({ profile: "work", endpoint: "https://a.test" });
      const read = user.readUnlessKnown();
      user.forget();
      answer({ user: { name: "Old", initials: "OL" } });
      await read;
      const stale = user.known;
      const again = user.readUnlessKnown();
      answer({ user: { name: "Ann", initials: "AN" } });
      await again;
      user.follow({ profile: "work", endpoint: "https://a.test", port: 2 });
      const kept = user.known?.name;
      user.follow({ profile: "home", endpoint: "https://a.test" });
      const failing = new ConnectionUser({ currentUser: new CurrentUser({ invoke: async () => { throw "server not started"; } }) });
      await failing.readUnlessKnown();
      return { stale, named, kept, afterSwitch: user.known, failed: failing.known };
    });
    assert.deepEqual(seen, { stale: null, named: ["Ann"], kept: "Ann", afterSwitch: null, failed: null });
  });
});

describe("ConnectScreen", () => {
  test("an open overtaken by a newer one shows nothing when its slow listing answers last", async () => {
    const { page, context } = await suite.harness.openTestPage("connect");
    const seen = await page.evaluate(async () => {
      const { ConnectScreen, Modal } = window.connect;
      const listings = [];
      const form = document.createElement("form");
      document.getElementById("gallery").append(form);
      const session = {
        noteSessionsSeen: async () => null, sessionsWritten: async () => false, onCode: () => {}, onSwitchedTo: () => {},
      };
      let revealed = 0;
      const screen = new ConnectScreen({
        form, confirmForget: new Modal({ compact: true, closable: false }), session,
        profiles: { list: () => new Promise((answer) => listings.push(answer)) },
        onConnect: async () => {}, onSignedIn: () => {}, reveal: () => { revealed += 1; },
      });
      const older = screen.open();
      const newer = screen.open();
      listings[1]([{ name: "new", endpoint: "https://new.test", token_store: "session" }]);
      await newer;
      listings[0]([{ name: "old", endpoint: "https://old.test", token_store: "session" }]);
      await older;
      screen.left();
      return { chosen: form.querySelector("#profile .dropdown-name").textContent, revealed };
    });
    assert.deepEqual(seen, { chosen: "new", revealed: 1 });
    await context.close();
  });
});

describe("BrowserSession", () => {
  test("keeps only the handshake's named fields and raises every refusal as a reason with an optional message", async () => {
    const refusals = [
      [{ reason: "denied" }, { reason: "denied" }],
      [{ reason: "failed", message: 3 }, { reason: "failed" }],
      [{ message: "no reason given" }, { reason: "failed", message: "no reason given" }],
      ["invalid args `name` for command `begin_sign_in`", { reason: "failed", message: "invalid args `name` for command `begin_sign_in`" }],
      [null, { reason: "failed" }],
    ];
    const seen = await inPage(async (failures) => {
      const { BrowserSession } = window.connect;
      const asked = [];
      const answering = new BrowserSession({
        invoke: async (command, args) => {
          asked.push([command, args]);
          return { base_url: "http://127.0.0.1:4100", port: 4100, endpoint: "https://a.test", token: "never kept" };
        },
        listen: () => {},
      });
      const handshake = await answering.begin({ name: "work", endpoint: "https://a.test" });
      const raised = [];
      for (const failure of failures) {
        const refusing = new BrowserSession({ invoke: () => Promise.reject(failure), listen: () => {} });
        raised.push(await refusing.begin({ name: "w", endpoint: "e" }).catch((refusal) => refusal));
      }
      const written = await Promise.all([true, "true", 1].map((answer) => new BrowserSession({
        invoke: async () => answer, listen: () => {},
      }).sessionsWritten()));
      return { asked, handshake, raised, written };
    }, refusals.map(([failure]) => failure));
    assert.deepEqual(seen, {
      asked: [["begin_sign_in", { name: "work", endpoint: "https://a.test" }]],
      handshake: { base_url: "http://127.0.0.1:4100", port: 4100, catalog: null, log: null, endpoint: "https://a.test", profile: null },
      raised: refusals.map(([, raised]) => raised),
      written: [true, false, false],
    });
  });
});
