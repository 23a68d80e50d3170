// The page's modules run in the web view; its tools run in Node; the tests and the benchmark run in Node and hand
// functions to the browser.
import js from "@eslint/js";
import globals from "globals";

export default [
  // The window tests' probes are bodies of functions that the tests assemble around them, not modules.
  { ignores: ["build*/", "desktop/tests/e2e/probes/"] },
  js.configs.recommended,
  {
    // Leaving a member out by destructuring it is how the code copies an object without it.
    rules: { "no-unused-vars": ["error", { ignoreRestSiblings: true }] },
  },
  {
    files: ["desktop/ui/**/*.js"],
    ignores: ["desktop/ui/tools/**", "desktop/ui/tests/**"],
    languageOptions: { globals: globals.browser },
  },
  {
    files: ["desktop/ui/tools/**/*.js", "desktop/shell/*.mjs"],
    languageOptions: { globals: globals.node },
  },
  {
    files: ["desktop/ui/tests/**/*.js", "benchmarks/**/*.js"],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
  },
];
