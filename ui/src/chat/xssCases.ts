// Model outputs that try to run script or navigate. Each must render inert: checked in jsdom by the
// unit tests and in the real engine by `npm run test:browser`.
export const XSS_CASES: [string, string][] = [
  ["script tag", "Chào <script>alert(1)</script> bạn"],
  ["image with onerror", '<img src=x onerror="alert(1)">'],
  ["svg onload", "<svg onload=alert(1)></svg>"],
  ["raw anchor", '<a href="javascript:alert(1)">bấm</a>'],
  ["iframe", '<iframe src="javascript:alert(1)"></iframe>'],
  ["javascript link", "[bấm](javascript:alert(1))"],
  ["upper-case javascript link", "[bấm](JaVaScRiPt:alert(1))"],
  ["encoded javascript link", "[bấm](javascript&#58;alert(1))"],
  ["vbscript link", "[bấm](vbscript:msgbox(1))"],
  ["data html link", "[bấm](data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==)"],
  ["javascript autolink", "<javascript:alert(1)>"],
  ["reference javascript link", "[bấm][r]\n\n[r]: javascript:alert(1)"],
  ["javascript image", "![x](javascript:alert(1))"],
  ["data svg image", "![x](data:image/svg+xml;base64,PHN2ZyBvbmxvYWQ9YWxlcnQoMSk+)"],
  ["title breaking out", '[x](https://a.vn "t\\" onmouseover=\\"alert(1)")'],
  ["html in code span", "`<b onclick=alert(1)>x</b>`"],
  ["html in fenced code", "```html\n<script>alert(1)</script>\n<img src=x onerror=alert(1)>\n```"],
  [
    "html in a table",
    "| a | b |\n|---|---|\n| <img src=x onerror=alert(1)> | <script>alert(1)</script> |",
  ],
  ["quote in an autolink", '<https://a.vn/"onmouseover="alert(1)>'],
  ["entity-hidden scheme", "[bấm](&#x6A;avascript:alert(1))"],
  ["style tag", "<style>body{display:none}</style>"],
  ["form", '<form action="https://evil.vn"><button>Gửi</button></form>'],
];
