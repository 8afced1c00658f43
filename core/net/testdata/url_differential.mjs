// What a browser's URL parser (Node's `URL`, the WHATWG URL Standard) makes of addresses written to
// mislead other parsers: the scheme, host and origin it would go to, or that it fails. The program asks its
// own parser (core/net/url.h) every "where will the browser go" question, and url_test and
// operations_test check it against this table.
//
//   node url_differential.mjs           writes url_differential.json beside this file
//   node url_differential.mjs --check   fails when the table differs from what this Node says
import { readFileSync, writeFileSync } from "node:fs";

const inputs = [
  // The sign-in hosts as they come.
  "https://accounts.google.com/o/oauth2/v2/auth?client_id=x&state=a%20b",
  "https://login.microsoftonline.com/common/oauth2/v2.0/authorize",
  "HTTPS://LOGIN.MicrosoftOnline.com:443/x",
  "https://accounts.google.com:8443/x",
  "https://gw.example/connect/google",
  "http://gw.example/connect/google",
  // Backslashes: a special scheme's authority ends at one.
  "https://evil.example\\@accounts.google.com/x",
  "https://evil.example\\\\@accounts.google.com/",
  "https://accounts.google.com\\@evil.example/",
  "https:\\\\evil.example\\accounts.google.com",
  "https:/\\accounts.google.com/x",
  "https:accounts.google.com/x",
  // Credentials: the last "@" of the authority ends them.
  "https://accounts.google.com@evil.example/",
  "https://user:pass@accounts.google.com/",
  "https://evil.example:443@accounts.google.com/",
  "https://evil.example#@accounts.google.com/",
  "https://evil.example?@accounts.google.com/",
  "https://a@b@evil.example/",
  "https://evil.example%2F@accounts.google.com/",
  "https://accounts.google.com%2F@evil.example/",
  "https://@accounts.google.com/",
  // Tabs, line breaks and blanks: dropped or trimmed before parsing.
  "https://acc\tounts.goo\ngle.com/",
  "https://accounts.google.com\t.evil.example/",
  "https://accounts.google.com\n@evil.example/",
  " https://accounts.google.com/ ",
  "\u0001https://accounts.google.com/",
  "https://accounts.google.com /x",
  "ht\ttps://accounts.google.com/",
  // Percent-encoded hosts: decoded before the host is read.
  "https://accounts.google%2Ecom/",
  "https://%61ccounts.google.com/",
  "https://accounts.google.com%2Fevil.example/",
  "https://accounts.google.com%00.evil.example/",
  "https://accounts.google.com%09/",
  "https://accounts.google.com%2e/",
  // Internationalised hosts (UTS #46).
  "https://\uff41\uff43\uff43\uff4f\uff55\uff4e\uff54\uff53.google.com/",
  "https://accounts.google\u3002com/",
  "https://ACCOUNTS.GOOGLE.COM./",
  "https://\u0430ccounts.google.com/",
  "https://accounts.goo\u00adgle.com/",
  "https://accounts.g\u200boogle.com/",
  "https://xn--ccounts-2ng.google.com/",
  // Numeric hosts.
  "https://0x7f.1/",
  "https://2130706433/",
  "http://127.0.0.1\\@localhost/x",
  "https://[::ffff:127.0.0.1]/",
  // Other schemes whose host would pass.
  "http://accounts.google.com/",
  "javascript://accounts.google.com/%0aalert(1)",
  "data://accounts.google.com/,x",
  "smb://accounts.google.com/share",
  "ms-settings://accounts.google.com/",
  "file://accounts.google.com/x",
  "ftp://accounts.google.com/",
  "wss://accounts.google.com/",
  "JavaScript://Accounts.Google.com/",
  // No host at all.
  "javascript:alert(1)",
  "accounts.google.com/x",
  "//accounts.google.com/x",
  "https://",
  "not a url",
];

function browserReads(input) {
  try {
    const url = new URL(input);
    return { input, scheme: url.protocol.slice(0, -1), host: url.hostname, origin: url.origin };
  } catch {
    return { input, failure: true };
  }
}

const file = new URL("url_differential.json", import.meta.url);
const table = `${JSON.stringify(
  [
    "What a browser's URL parser (Node's URL) reads in each address: its scheme, host and origin, or failure.",
    "Written by url_differential.mjs; do not edit by hand.",
    ...inputs.map(browserReads),
  ],
  null,
  1,
)}\n`;

if (process.argv.includes("--check")) {
  if (readFileSync(file, "utf8") !== table) {
    console.error(
      `url_differential.json differs from what Node ${process.version} reads`,
    );
    process.exit(1);
  }
} else {
  writeFileSync(file, table);
}
