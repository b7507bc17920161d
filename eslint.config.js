import js from "@eslint/js";
import globals from "globals";
import tseslint from "typescript-eslint";
import { createNodeResolver, importX } from "eslint-plugin-import-x";

// The front end's layers (apps/desktop/src): infrastructure/ alone reaches
// the bridge; views draw with controller hooks, ui/ and rules; rules/ stays
// pure; packages/* never reach into apps/. Type imports cross the other
// layers: they vanish from the built page.
const relative = "^\\.{1,2}/(?:.*/)?";
const bridgeRule = {
  regex: `${relative}infrastructure/bridge(\\.ts)?$`,
  message: "Only infrastructure/ imports the bridge: go through the command wrappers.",
};
// The bridge's own rule refuses even its types; a broader rule that allows
// type imports must leave the bridge out, or it would let them through.
const layers = (names) => `${relative}(?:infrastructure/(?!bridge(?:\\.ts)?$)|(?:${names.join("|")})(?:/|$))`;
const viewMessage = "Views import only controller hooks (controller/**/use*), ui/ and rules/.";
const viewRules = [
  { regex: layers(["store", "model", "harness"]), allowTypeImports: true, message: viewMessage },
  { regex: `${relative}controller/(?:[^/]+/)*(?!use[A-Z])[^/]+$`, allowTypeImports: true, message: viewMessage },
];
const rulesRule = {
  regex: layers(["store", "controller", "model", "harness", "views", "ui"]),
  allowTypeImports: true,
  message: "rules/ imports only packages and other rules.",
};
const packageRules = [
  { regex: "(^|/)apps/", message: "packages/* never import from apps/." },
  { regex: "^@quorvellin/desktop(/|$)", message: "packages/* never import from apps/." },
];
const restrictImports = (patterns) => ({ "@typescript-eslint/no-restricted-imports": ["error", { patterns }] });

export default tseslint.config(
  { ignores: ["**/node_modules/", "**/dist/", "build/"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    languageOptions: {
      globals: { ...globals.browser, ...globals.node },
    },
    rules: {
      "@typescript-eslint/consistent-type-imports": "error",
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_", ignoreRestSiblings: true }],
    },
  },
  {
    files: ["apps/desktop/src/**/*.{ts,tsx}"],
    ignores: ["apps/desktop/src/infrastructure/**"],
    rules: restrictImports([bridgeRule]),
  },
  { files: ["apps/desktop/src/views/**/*.{ts,tsx}"], rules: restrictImports([bridgeRule, ...viewRules]) },
  { files: ["apps/desktop/src/rules/**/*.{ts,tsx}"], rules: restrictImports([bridgeRule, rulesRule]) },
  { files: ["packages/**/*.{ts,tsx}"], rules: restrictImports(packageRules) },
  // No import cycle, type-only imports included: a module in a loop cannot
  // be read, tested or changed alone.
  {
    files: ["apps/desktop/src/**/*.{ts,tsx}", "packages/**/*.{ts,tsx}"],
    plugins: { "import-x": importX },
    settings: {
      "import-x/extensions": [".ts", ".tsx", ".js"],
      "import-x/parsers": { "@typescript-eslint/parser": [".ts", ".tsx"] },
      "import-x/resolver-next": [createNodeResolver({ extensions: [".ts", ".tsx", ".js"] })],
    },
    rules: { "import-x/no-cycle": ["error", { includeTypes: true }] },
  },
);
