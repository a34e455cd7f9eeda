/*
 * Holds the whole upload page as one constant string and hands out a view of it. The page's script
 * takes the token from its own address and repeats it on each "/upload" request, which carries the
 * file name in the query and the file itself as the raw body. A click on the button sends the
 * chosen files strictly one after another, because the loop awaits each request before it starts
 * the next. An HTTP error or a failed transfer resolves to false rather than rejecting, so the
 * loop goes on and the button is enabled again: three photos with one refused end as 2/3.
 */
#include "transfer_server/upload_page.h"

namespace zeph_app::transfer_server {
namespace {

// File names are shown with textContent only, never as markup.
constexpr std::string_view kPage = R"html(<!doctype html>
<html lang="zh-Hant">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>傳相去 ZEPH</title>
<style>
  body { margin: 0; background: #f8fafc; color: #111827;
         font-family: -apple-system, "PingFang TC", "Noto Sans TC", "Microsoft JhengHei", sans-serif; }
  main { max-width: 520px; margin: 0 auto; padding: 24px 16px; }
  h1 { font-size: 24px; margin: 0 0 8px; }
  .sub { margin: 0 0 20px; color: #4b5563; }
  .box { background: #fff; border-radius: 12px; padding: 16px; box-shadow: 0 1px 3px rgba(0,0,0,.08); }
  .hint { font-size: 13px; color: #6b7280; margin: 8px 0 16px; }
  button { display: block; width: 100%; padding: 14px; border: 0; border-radius: 10px;
           background: #2563eb; color: #fff; font-size: 17px; font-weight: 600; }
  button:disabled { background: #9ca3af; }
  #status { margin: 16px 0 8px; min-height: 1.4em; }
  ul { list-style: none; margin: 0; padding: 0; }
  li { background: #fff; border-radius: 8px; padding: 8px 10px; margin-bottom: 8px; }
  .name { font-size: 14px; overflow-wrap: anywhere; }
  .bar { height: 4px; background: #e5e7eb; border-radius: 2px; margin: 6px 0 4px; overflow: hidden; }
  .fill { height: 100%; width: 0; background: #2563eb; }
  .fill.ok { background: #16a34a; }
  .fill.bad { background: #dc2626; }
  .state { font-size: 12px; color: #6b7280; }
</style>
</head>
<body>
<main>
  <h1>傳相去 ZEPH</h1>
  <p class="sub">經 Wi-Fi 直接傳入你部電腦，相片唔會離開你嘅網絡。</p>
  <div class="box">
    <input id="files" type="file" accept="image/*" multiple>
    <p class="hint">可以一次揀多張（iOS 相庫／Android 相庫都得）。</p>
    <button id="send" type="button">上傳</button>
  </div>
  <p id="status"></p>
  <ul id="list"></ul>
</main>
<script>
(function () {
  var token = new URLSearchParams(location.search).get("t") || "";
  var input = document.getElementById("files");
  var button = document.getElementById("send");
  var statusLine = document.getElementById("status");
  var list = document.getElementById("list");

  function row(file) {
    var li = document.createElement("li");
    var name = document.createElement("div");
    name.className = "name";
    name.textContent = file.name;
    var bar = document.createElement("div");
    bar.className = "bar";
    var fill = document.createElement("div");
    fill.className = "fill";
    bar.appendChild(fill);
    var state = document.createElement("div");
    state.className = "state";
    state.textContent = "0%";
    li.appendChild(name);
    li.appendChild(bar);
    li.appendChild(state);
    list.appendChild(li);
    return { fill: fill, state: state };
  }

  function fail(r, text) {
    r.fill.classList.add("bad");
    r.fill.style.width = "100%";
    r.state.textContent = text;
  }

  function send(file, r) {
    return new Promise(function (resolve) {
      var url = "/upload?name=" + encodeURIComponent(file.name);
      if (token) url += "&t=" + encodeURIComponent(token);
      var xhr = new XMLHttpRequest();
      xhr.open("POST", url);
      xhr.upload.onprogress = function (e) {
        if (!e.lengthComputable || e.total === 0) return;
        var pct = Math.round((e.loaded / e.total) * 100);
        r.fill.style.width = pct + "%";
        r.state.textContent = pct + "%";
      };
      xhr.onload = function () {
        if (xhr.status === 200) {
          r.fill.classList.add("ok");
          r.fill.style.width = "100%";
          r.state.textContent = "✓";
          resolve(true);
        } else if (xhr.status === 403) {
          fail(r, "安全碼無效");
          resolve(false);
        } else {
          fail(r, "失敗 " + xhr.status);
          resolve(false);
        }
      };
      xhr.onerror = function () {
        fail(r, "傳輸失敗");
        resolve(false);
      };
      xhr.send(file);
    });
  }

  button.addEventListener("click", async function () {
    var files = Array.prototype.slice.call(input.files || []);
    if (files.length === 0) {
      statusLine.textContent = "未揀相";
      return;
    }
    button.disabled = true;
    list.textContent = "";
    var stored = 0;
    for (var i = 0; i < files.length; i++) {
      statusLine.textContent = "上傳緊… " + (i + 1) + "/" + files.length;
      if (await send(files[i], row(files[i]))) stored++;
    }
    statusLine.textContent = "完成：" + stored + "/" + files.length + " 張已傳去 ZEPH";
    button.disabled = false;
  });
})();
</script>
</body>
</html>
)html";

}  // namespace

// The text is the same for every caller: nothing is filled in per request, since the token reaches
// the script through the page's address and not through this string. A server that shows this page
// must therefore put the token in the address as "t", and must answer an upload with exactly 200,
// as any other status marks the row as failed, with 403 shown as a bad code. The raw literal ends
// at the first )html" so the page text must not contain that sequence.
std::string_view upload_page_html() noexcept {
  // The view points at a literal with static storage, so it stays valid for the whole run and
  // nobody frees it. Its size counts bytes, not characters: the tick shown for a finished photo is
  // one character but three bytes in UTF-8.
  return kPage;
}

}  // namespace zeph_app::transfer_server
