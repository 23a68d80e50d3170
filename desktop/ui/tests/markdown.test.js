// The markdown renderer: structure from the source, every character of it as text,
// and links only to safe targets.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { pageSuite } from "./harness/page-suite.js";

const suite = pageSuite({ sharedPage: "fixtures" });

// The fragment as a compact outline: elements as [tag, ...children], texts as strings;
// a link carries its address (or null) first, a code block only its language and code.
function outline(source) {
  return suite.page.evaluate((text) => {
    const shape = (node) => {
      if (node.nodeType === Node.TEXT_NODE) {
        return node.data;
      }
      if (node.classList?.contains("code-block")) {
        return ["code-block", node.querySelector(".code-lang").textContent, node.querySelector("pre code").textContent];
      }
      const children = [...node.childNodes].map(shape);
      const tag = node.tagName.toLowerCase();
      if (tag === "a") {
        return [tag, node.getAttribute("href"), node.getAttribute("target"), node.getAttribute("rel"), ...children];
      }
      return node.className ? [`${tag}.${node.className}`, ...children] : [tag, ...children];
    };
    return [...window.ui.renderMarkdown(text).childNodes].map(shape);
  }, source);
}

describe("blocks", () => {
  const cases = [
    ["a heading and a paragraph", "# Title\nSome text", [["h1", "Title"], ["p", "Some text"]]],
    ["closing marks stay in a heading", "### Deep ###", [["h3", "Deep ###"]]],
    ["seven marks are a paragraph", "####### no", [["p", "####### no"]]],
    ["a heading holding a carriage return and separators is still one heading",
      "# a\rb\u2028c\u2029d", [["h1", "a\rb\u2028c\u2029d"]]],
    ["a carriage return before a line feed is dropped", "# a\r\nb", [["h1", "a"], ["p", "b"]]],
    ["two lines without a blank form one paragraph", "one\ntwo\n\nthree", [["p", "one two"], ["p", "three"]]],
    ["a paragraph ends where a heading starts", "text\n## Next", [["p", "text"], ["h2", "Next"]]],
    ["a bullet list", "- a\n* b\n+ c", [["ul", ["li", "a"], ["li", "b"], ["li", "c"]]]],
    ["a bullet after numbered items continues the numbered list", "3. a\n1) b\n- c",
      [["ol", ["li", "a"], ["li", "b"], ["li", "c"]]]],
    ["indentation does not nest", "- a\n    - b", [["ul", ["li", "a"], ["li", "b"]]]],
    ["a fence with its language", "```sql\nselect *\n  from t\n```\nafter",
      [["code-block", "sql", "select *\n  from t"], ["p", "after"]]],
    ["a fence never closed runs to the end", "```\n# not a heading\n- nor a list",
      [["code-block", "text", "# not a heading\n- nor a list"]]],
    ["a table with cells through the inline rules", "| a | *b* |\n|:--|--:|\n| 1 | 2 | 3 |\n| x\n\nafter", [
      ["div.table-wrap", ["table", ["thead", ["tr", ["th", "a"], ["th", ["em", "b"]]]],
        ["tbody", ["tr", ["td", "1"], ["td", "2"], ["td", "3"]], ["tr", ["td", "x"]]]]],
      ["p", "after"],
    ]],
    ["a table whose separator has no dash is a paragraph", "a | b\n| :: |", [["p", "a | b | :: |"]]],
    ["only blank lines give an empty fragment", "\n   \n\t\n", []],
    ["raw markup shows its characters", '<img src=x onerror="window.ran=1"><script>window.ran=2</script>',
      [["p", '<img src=x onerror="window.ran=1"><script>window.ran=2</script>']]],
    ["images, quotes and rules show as characters", "> quote\n\n---\n\n![alt](https://x/y.png)",
      [["p", "> quote"], ["p", "---"], ["p", "!", ["a", "https://x/y.png", "_blank", "noreferrer", "alt"]]]],
  ];
  for (const [name, source, expected] of cases) {
    test(name, async () => assert.deepEqual(await outline(source), expected));
  }

  test("any value is first turned into text", async () => {
    assert.deepEqual(await suite.page.evaluate(() => window.ui.renderMarkdown(42).textContent), "42");
  });
});

describe("inline rules", () => {
  const cases = [
    ["code keeps asterisks and underscores", "`a*b*_c_`", [["p", ["code", "a*b*_c_"]]]],
    ["strong and emphasis nest", "**bold _and em_** __also__", [["p", ["strong", "bold ", ["em", "and em"]], " ", ["strong", "also"]]]],
    ["a snake-case word is partly emphasised", "my_snake_case", [["p", "my", ["em", "snake"], "case"]]],
    ["the token that begins first wins", "see **[docs](https://d)** or [a **b**](/x)",
      [["p", "see ", ["strong", ["a", "https://d", "_blank", "noreferrer", "docs"]], " or ",
        ["a", "/x", "_blank", "noreferrer", "a **b**"]]]],
    ["an unclosed mark stays as text", "2 * 3 and `open", [["p", "2 * 3 and `open"]]],
  ];
  for (const [name, source, expected] of cases) {
    test(name, async () => assert.deepEqual(await outline(source), expected));
  }
});

describe("links", () => {
  const safe = ["https://example.com/a?b=c", "HTTP://EXAMPLE.COM", "/docs/readme", "#usage", "mailto:ops@example.com",
    "MailTo:ops@example.com"];
  const unsafe = [
    "javascript:alert%281%29", "JavaScript:alert%281%29", " javascript:alert%281%29", "data:text/html,<b>x</b>",
    "DATA:image/png;base64,AAAA", "//evil.example/x", "/\\evil.example/x", "\\\\evil.example", "/\t/evil.example",
    "relative/path.md", "ftp://example.com", "vbscript:msgbox", "java\tscript:alert%281%29",
  ];
  for (const target of safe) {
    test(`${JSON.stringify(target)} becomes a link that opens apart`, async () => {
      assert.deepEqual(await outline(`[label](${target})`), [["p", ["a", target, "_blank", "noreferrer", "label"]]]);
    });
  }
  for (const target of unsafe) {
    test(`${JSON.stringify(target)} shows its label without an address`, async () => {
      assert.deepEqual(await outline(`[label](${target})`), [["p", ["a", null, null, null, "label"]]]);
    });
  }

  test("nothing in the source runs, and pressing a refused link goes nowhere", async () => {
    const stayed = await suite.page.evaluate(async () => {
      const host = document.createElement("div");
      host.append(window.ui.renderMarkdown("[go](javascript:window.ran=3)\n<img src=x onerror=\"window.ran=1\">"));
      document.body.append(host);
      host.querySelector("a").click();
      await new Promise((done) => setTimeout(done, 100));
      const where = location.href;
      host.remove();
      return { ran: window.ran ?? null, images: host.querySelectorAll("img").length, where };
    });
    assert.deepEqual(stayed, { ran: null, images: 0, where: `${suite.harness.pages.origin}/tests/fixtures.html` });
  });

  test("a code block's copy button copies the code", async () => {
    const copied = await suite.page.evaluate(async () => {
      const host = window.ui.renderMarkdown("```js\nlet a = 1;\n```");
      const button = host.querySelector(".copy-button");
      return [host.querySelector(".code-lang").textContent, button.title, button.textContent];
    });
    assert.deepEqual(copied, ["js", "Copy code", "Copy"]);
  });
});
