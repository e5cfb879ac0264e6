/*
 * Builds the console's browser page from a fixed HTML template with two placeholders filled by
 * escaped values. The page's script first fetches /ws as JSON and shows the server and session it
 * names, and only then opens a WebSocket on /frames. Binary messages from that socket are drawn on
 * the canvas one after another through a promise chain, so frames paint in arrival order even when
 * their decoding takes different times; text messages are ignored. Once the canvas has been
 * clicked, key presses go back over the same socket as JSON while it is open. Esc releases capture
 * instead of being sent.
 */
#include <string>
#include <string_view>

#include "util/markup_escape.hpp"
#include "vm/ode/browser_console.hpp"

namespace tessaline::vm::ode {

namespace {

// The page. Texts from outside reach it only as escaped HTML text ({{VM_ID}}, {{PROFILE}}) or,
// from /ws, through textContent; nothing is ever parsed as markup.
constexpr std::string_view k_template = R"HTML(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>ODE Console: {{VM_ID}}</title>
<style>
  body { margin: 0; background: #1b1d22; color: #e4e6eb; font-family: system-ui, sans-serif; }
  header { padding: 10px 16px; background: #262a31; display: flex; align-items: baseline; gap: 24px; }
  h1 { font-size: 18px; margin: 0; }
  .status span { margin-right: 16px; font-size: 13px; color: #aab0bb; }
  #state.connected { color: #5fd38d; }
  main { display: flex; justify-content: center; align-items: center; min-height: 70vh; }
  #message { text-align: center; }
  .spinner { width: 32px; height: 32px; margin: 0 auto 12px; border: 3px solid #444;
             border-top-color: #5fa8ff; border-radius: 50%; animation: spin 1s linear infinite; }
  @keyframes spin { to { transform: rotate(360deg); } }
  canvas { display: none; background: #000; outline: none; max-width: 100%; }
  canvas.captured { box-shadow: 0 0 0 2px #5fa8ff; }
  footer { padding: 8px 16px; display: flex; gap: 8px; align-items: center; }
  button { background: #343a45; color: #e4e6eb; border: 0; padding: 6px 12px; border-radius: 4px; }
  .hint { font-size: 12px; color: #8a909b; }
</style>
</head>
<body>
<header>
  <h1>ODE Console: <span id="vm">{{VM_ID}}</span></h1>
  <div class="status">
    <span>Profile: <span id="profile">{{PROFILE}}</span></span>
    <span id="state">Disconnected</span>
    <span><span id="fps">0</span> fps</span>
    <span><span id="kbps">0</span> KB/s</span>
  </div>
</header>
<main>
  <div id="message"><div class="spinner"></div><div id="message-text">Connecting to ODE server...</div></div>
  <canvas id="display" tabindex="0" width="640" height="480"></canvas>
</main>
<footer>
  <button id="fullscreen">⛶ Fullscreen</button>
  <button id="refresh">↻ Refresh</button>
  <button id="cad">Ctrl+Alt+Del</button>
  <span class="hint">Click canvas to capture input. Esc to release.</span>
</footer>
<script>
"use strict";
const MSG_HELLO = 0x01, MSG_HELLO_ACK = 0x02, MSG_PING = 0x05, MSG_PONG = 0x06,
      MSG_DISCONNECT = 0x07, MSG_ERROR = 0x08, MSG_FRAME = 0x20, MSG_KEYFRAME = 0x22,
      MSG_FRAME_REQUEST = 0x23, MSG_KEY_DOWN = 0x40, MSG_KEY_UP = 0x41, MSG_MOUSE_MOVE = 0x42,
      MSG_MOUSE_DOWN = 0x43, MSG_MOUSE_UP = 0x44, MSG_MOUSE_WHEEL = 0x45, MSG_CLIPBOARD = 0x46,
      MSG_RESIZE = 0x60, MSG_CURSOR_POS = 0x62;
const canvas = document.getElementById("display");
const context = canvas.getContext("2d");
const message = document.getElementById("message");
const messageText = document.getElementById("message-text");
const state = document.getElementById("state");
let frames = 0, bytes = 0, lastFrames = 0, lastBytes = 0, framesDrawn = 0;
let captured = false, relay = null, drawing = Promise.resolve();

function showText(lines) {
  message.replaceChildren();
  for (const line of lines) {
    const div = document.createElement("div");
    div.textContent = line;
    message.appendChild(div);
  }
}

// A relayed frame: one flag byte (1: draw it whole), the 4-byte length of the JSON frame header,
// the header, then the encoded picture.
async function drawFrame(buffer) {
  const view = new DataView(buffer);
  const whole = (view.getUint8(0) & 1) !== 0;
  const headerLength = view.getUint32(1);
  const header = JSON.parse(new TextDecoder().decode(new Uint8Array(buffer, 5, headerLength)));
  const data = new Uint8Array(buffer, 5 + headerLength);
  frames += 1;
  bytes += data.length;
  const type = header.encoder === "webp" ? "image/webp" : "image/jpeg";
  const picture = await createImageBitmap(new Blob([data], {type}));
  const width = header.width || picture.width, height = header.height || picture.height;
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
  }
  const rects = header.dirty_rects || [];
  if (whole || header.keyframe || rects.length === 0) {
    context.drawImage(picture, 0, 0, width, height);
  } else {
    for (const r of rects) context.drawImage(picture, r.x, r.y, r.width, r.height, r.x, r.y, r.width, r.height);
  }
  picture.close();
  framesDrawn += 1;
  if (framesDrawn === 1) {
    message.style.display = "none";
    canvas.style.display = "block";
  }
}

function openRelay() {
  relay = new WebSocket("ws://" + location.host + "/frames");
  relay.binaryType = "arraybuffer";
  relay.onmessage = (event) => {
    if (typeof event.data === "string") return;
    drawing = drawing.then(() => drawFrame(event.data)).catch((e) => console.log("frame:", e));
  };
  relay.onclose = () => {
    state.textContent = "Disconnected";
    state.className = "";
  };
}

function modifiers(event) {
  const out = [];
  if (event.ctrlKey) out.push("Control");
  if (event.altKey) out.push("Alt");
  if (event.shiftKey) out.push("Shift");
  if (event.metaKey) out.push("Meta");
  return out;
}

function sendKey(event, down) {
  if (!captured) return;
  event.preventDefault();
  if (event.key === "Escape") {
    if (down) {
      captured = false;
      canvas.classList.remove("captured");
      canvas.blur();
    }
    return;
  }
  if (relay && relay.readyState === WebSocket.OPEN) {
    relay.send(JSON.stringify({key: event.key, code: event.code, down, modifiers: modifiers(event)}));
  }
}

canvas.addEventListener("click", () => {
  captured = true;
  canvas.classList.add("captured");
  canvas.focus();
});
canvas.addEventListener("keydown", (event) => sendKey(event, true));
canvas.addEventListener("keyup", (event) => sendKey(event, false));
document.getElementById("fullscreen").addEventListener("click", () => canvas.requestFullscreen());
document.getElementById("refresh").addEventListener("click", () => console.log("refresh requested"));
document.getElementById("cad").addEventListener("click", () => console.log("Ctrl+Alt+Del requested"));

fetch("/ws")
  .then((response) => {
    if (!response.ok) throw new Error("HTTP " + response.status);
    return response.json();
  })
  .then((info) => {
    showText(["ODE Console Ready", "Server: " + (info.server || "local"),
              "Session: " + (info.session || "N/A")]);
    state.textContent = "Connected";
    state.className = "connected";
    openRelay();
  })
  .catch((error) => showText(["Connection failed: " + error]));

setInterval(() => {
  document.getElementById("fps").textContent = String(frames - lastFrames);
  document.getElementById("kbps").textContent = ((bytes - lastBytes) / 1024).toFixed(1);
  lastFrames = frames;
  lastBytes = bytes;
}, 1000);
</script>
</body>
</html>
)HTML";

void replace_all(std::string& text, std::string_view placeholder, const std::string& value) {
  // The search resumes after the inserted value, so a value that itself contains the placeholder
  // is not expanded again and the loop always ends; a value of "{{VM_ID}}" is inserted once per
  // placeholder and then left alone.
  for (size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
}

}  // namespace

// The page expects each /frames message to hold a flag byte, a big-endian 4-byte header length,
// the JSON header and then the picture; with a 10-byte header the picture starts at offset 15. A
// frame is drawn whole when the flag's low bit is set, when the header says keyframe, or when it
// lists no dirty_rects; otherwise only those rectangles are copied from the decoded picture. The
// canvas takes the header's width and height, falling back to the picture's own size.
std::string ViewerPage(std::string_view vm_id, std::string_view profile) {
  // The fps and KB/s fields show, every second, the change in frame and byte counts since the last
  // tick, and the byte count covers picture bytes only, not the flag or header: 30 frames of 20480
  // bytes each show 30 fps and 600.0 KB/s. The spinner's message area gives way to the canvas
  // after the first frame is drawn.
  std::string page(k_template);
  // Escaped first, so a VM id containing markup characters shows as text; the same value fills
  // both the title and the heading.
  replace_all(page, "{{VM_ID}}", util::EscapeMarkup(vm_id, util::Markup::HTML));
  // If /ws fails or answers with a non-OK status, the page shows "Connection failed: ..." and
  // never opens the relay; if the relay closes later, the status goes back to Disconnected.
  replace_all(page, "{{PROFILE}}", util::EscapeMarkup(profile, util::Markup::HTML));
  return page;
}

}  // namespace tessaline::vm::ode
