// The test application (test_app.hpp) in the desktop window, for the desktop smoke test and the
// round-trip benchmark. Runs under a display (Xvfb in the tests):
//
//   korvanta_desktop_host smoke DATA_FOLDER SNAPSHOT.png
//       checks that the window shows the page with the application's title, inner size and
//       background, drives the page through the bridge (click, focus on mount, rectangle query,
//       evaluation, keyed moves, title), and writes a snapshot of the web view; exits non-zero
//       after printing every failed check
//   korvanta_desktop_host media DATA_FOLDER WORK_FOLDER
//       checks the page's "/media/" route through the window's scheme: 404 while no route is
//       registered, then, with the media server's route registered, a file of the media server's
//       registry fetched by the page with and without a range: the status, the bytes and the
//       headers as the page reads them
//   korvanta_desktop_host root DATA_FOLDER WORK_FOLDER SNAPSHOT.png
//       the application's root component on generated recordings (analysed, failed, waiting,
//       analysing) with a message shown: colours sampled inside boxes read from the page against
//       the stylesheet's, the trash glyph in colour; writes the snapshot
//   korvanta_desktop_host tracks DATA_FOLDER WORK_FOLDER SNAPSHOT
//       the track list of an analysed recording with splits, titles and its measured loudness,
//       then its open title editor, then the delete dialog, each with the focus where it belongs
//       and a snapshot: SNAPSHOT.png, SNAPSHOT-title.png and SNAPSHOT-delete.png
//   korvanta_desktop_host downloads DATA_FOLDER WORK_FOLDER SNAPSHOT
//       the URL dialog open with the focus in its input (SNAPSHOT-url.png), then a download fed
//       by the test: running with its log unfolded, the newest line at the log's bottom edge
//       (SNAPSHOT-running.png), and failed with its message (SNAPSHOT-failed.png)
//   korvanta_desktop_host exports DATA_FOLDER WORK_FOLDER SNAPSHOT
//       the export bar of an analysed recording with its selects, its export in progress, an A/B
//       comparison playing side B (chip and loop band) and the sidebar's footer counting the
//       running exports: SNAPSHOT.png; then the export's result, an A/B preview being made and
//       the footer's export button: SNAPSHOT-done.png
//   korvanta_desktop_host update DATA_FOLDER SNAPSHOT.png
//       the application's Root (on far ends) with its update check asking a fake maker host on
//       loopback: the banner must come after the check's delay, drawn across the top; a snapshot
//       of the window is written; a click on "Download" must reach a fake xdg-open found first on
//       PATH with the banner's link, and a click on a link that is not https must not
//   korvanta_desktop_host video DATA_FOLDER SNAPSHOT.png
//       the application's real App and Root (its own player, scan and export threads) on a
//       generated H.264/AAC MP4 whose audio starts after time zero, playing through a private
//       PulseAudio server with a null sink: the preview must load from the loopback URL with no
//       fallback, stay muted and start with a click on the picture; its currentTime, read
//       against the playhead less the audio's start, must settle within 0.08 s of it after the
//       start, after a seek while playing and after playing on, and show the playhead while
//       paused, also after a seek; prints how long each took and the worst drift on the way,
//       and writes the snapshot
//   korvanta_desktop_host drift DATA_FOLDER
//       the same application playing the clip for 12 s: prints one line of JSON with the size
//       of the picture's drift from the playhead after the first 2 s (bench/video_drift.sh)
//   korvanta_desktop_host bench DATA_FOLDER DRIVER.js COUNT
//       runs the round-trip driver (the body of an async function of `n`) in the page and prints
//       its JSON result
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/downloads/update_check.hpp"
#include "app/jobs/ab.hpp"
#include "app/jobs/exporting.hpp"
#include "app/media/media_server.hpp"
#include "app/state/testing.hpp"
#include "app/views/root.hpp"
#include "audio/loudness.hpp"
#include "audio/mp4.hpp"
#include "audio/scan.hpp"
#include "core/error.hpp"
#include "core/numeric.hpp"
#include "desktop/renderer.hpp"
#include "desktop/window.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/h264_source.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/release_host.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/ui_host/main_loop.hpp"
// The test application's component shares its name with the App test harness of
// app/state/testing.hpp, which the root check uses; the two never meet in one expression.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include "tests/ui_host/test_app.hpp"
#pragma GCC diagnostic pop
#include "ui/dom.hpp"

namespace {

using namespace korvanta;
using testing::run_until;

int g_failures = 0;

void check(bool ok, const std::string& what) {
  if (ok) return;
  ++g_failures;
  std::fprintf(stderr, "FAILED: %s\n", what.c_str());
}

template <typename T>
void check_eq(const T& got, const T& want, const std::string& what) {
  check(got == want, fmt::format("{}: got {}, want {}", what, got, want));
}

// The text of a script value: strings as they are, anything else as JSON.
std::string value_text(JSCValue* v) {
  gchar* s = jsc_value_is_string(v) ? jsc_value_to_string(v) : jsc_value_to_json(v, 0);
  std::string out = s ? s : "undefined";
  g_free(s);
  return out;
}

struct Pending {
  bool done = false;
  Result<std::string> result = Error("not run");
};

void finish(GObject* view, GAsyncResult* res, gpointer data, bool async_function) {
  auto* p = static_cast<Pending*>(data);
  GError* error = nullptr;
  JSCValue* v = async_function ? webkit_web_view_call_async_javascript_function_finish(
                                     WEBKIT_WEB_VIEW(view), res, &error)
                               : webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view),
                                                                            res, &error);
  if (v) {
    p->result = value_text(v);
    g_object_unref(v);
  } else {
    p->result = Error(error ? error->message : "no result");
    if (error) g_error_free(error);
  }
  p->done = true;
}

// Evaluates a script in the page (outside the view's protocol) and waits for its value.
Result<std::string> page_eval(WebKitWebView* view, const std::string& script) {
  Pending p;
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* o, GAsyncResult* r, gpointer d) { finish(o, r, d, false); }, &p);
  if (!run_until([&] { return p.done; })) return Error("the script did not finish");
  return std::move(p.result);
}

// Runs an async function body in the page and waits for its value.
Result<std::string> page_call(WebKitWebView* view, const std::string& body) {
  Pending p;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* o, GAsyncResult* r, gpointer d) { finish(o, r, d, true); }, &p);
  if (!run_until([&] { return p.done; })) return Error("the script did not finish");
  return std::move(p.result);
}

// How long the page may take to show a change on a busy machine.
constexpr std::chrono::seconds kPageWait{30};

// Waits until the page has drawn two frames since the last change it applied, so that a snapshot
// or a pixel shows that change; a page that draws none counts as a failed check.
void drawn(WebKitWebView* view) {
  const auto r = page_call(view,
                           "await new Promise((r) => requestAnimationFrame("
                           "() => requestAnimationFrame(r))); return 'drawn';");
  check(r && *r == "drawn", "the page draws its frames: " + (r ? *r : r.error().message()));
}

std::string text_of(WebKitWebView* view, const std::string& selector) {
  auto r = page_eval(view, fmt::format("(() => {{ const e = document.querySelector('{}');"
                                       " return e ? e.textContent : '<missing>'; }})()",
                                       selector));
  return r ? *r : "<error " + r.error().message() + ">";
}

bool wait_text(WebKitWebView* view, const std::string& selector, const std::string& want) {
  std::string last;
  const bool ok = run_until([&] { return (last = text_of(view, selector)) == want; }, kPageWait);
  check(ok, fmt::format("{} shows \"{}\", want \"{}\"", selector, last, want));
  return ok;
}

// A script run for its effect; a failure counts as a failed check.
void run_script(WebKitWebView* view, const std::string& script) {
  auto r = page_eval(view, script);
  check(r.has_value(), fmt::format("running {}: {}", script, r ? "" : r.error().message()));
}

void click(WebKitWebView* view, const std::string& selector) {
  run_script(view, fmt::format("document.querySelector('{}').click()", selector));
}

struct Pixel {
  int r, g, b, a;
};

Pixel pixel_at(cairo_surface_t* s, int x, int y) {
  cairo_surface_flush(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  uint32_t argb = 0;
  std::memcpy(&argb, data + static_cast<ptrdiff_t>(y) * stride + x * 4, 4);
  return {static_cast<int>(argb >> 16 & 0xFF), static_cast<int>(argb >> 8 & 0xFF),
          static_cast<int>(argb & 0xFF), static_cast<int>(argb >> 24)};
}

std::string pixel_text(const Pixel& p) {
  return fmt::format("rgba({}, {}, {}, {})", p.r, p.g, p.b, p.a);
}

// The application's window showing `content` (by default the test application).
struct Shown {
  desktop::Window window;
  ui::Dom dom;
  // The data folder starts empty: a fresh profile on every run.
  explicit Shown(const std::string& data_folder, ui::Node content = ui::component(testing::TestApp))
      : window([&] {
          std::error_code ignored;
          std::filesystem::remove_all(data_folder, ignored);
          desktop::WindowConfig c = desktop::application_window();
          c.data_folder = data_folder;
          return c;
        }()),
        dom(window.bridge()) {
    dom.mount(std::move(content));
    window.show();
  }
  WebKitWebView* view() const { return window.web_view(); }
};

// The application's root component in the window, on far ends, started with `music`; its
// settings live in WORK_FOLDER/settings.
struct RootWindow {
  testing::TestDeps far;
  std::optional<state::App> app;
  Shown shown;
  RootWindow(const std::string& data_folder, const std::filesystem::path& work_folder,
             const std::filesystem::path& music)
      : shown(data_folder,
              ui::component(views::Root,
                            views::RootProps{far.deps(work_folder / "settings"),
                                             {"korvanta", music.string()},
                                             [this](const state::App& a) { app = a; }})) {}
  WebKitWebView* view() const { return shown.view(); }
  GtkWindow* gtk_window() const { return shown.window.gtk_window(); }
};

// The visible part of the web view as WebKit draws it; null when it gave none. The caller owns
// the surface.
cairo_surface_t* snapshot(WebKitWebView* view) {
  struct Snap {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  } snap;
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* o, GAsyncResult* r, gpointer d) {
        auto* s = static_cast<Snap*>(d);
        s->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(o), r, nullptr);
        s->done = true;
      },
      &snap);
  run_until([&] { return snap.done; }, std::chrono::seconds(60));
  return snap.surface;
}

int smoke(const std::string& data_folder, const std::string& snapshot_path) {
  Shown shown(data_folder);
  WebKitWebView* view = shown.view();
  GtkWindow* window = shown.window.gtk_window();
  if (!wait_text(view, ".counter", "count: 0")) return 1;

  check_eq(std::string(gtk_window_get_title(window)), std::string("Korvanta"), "window title");
  int width = 0, height = 0;
  run_until([&] {
    gtk_window_get_size(window, &width, &height);
    return width == 1280 && height == 820;
  });
  check_eq(fmt::format("{}x{}", width, height), std::string("1280x820"), "window size");
  check_eq(page_eval(view, "innerWidth + 'x' + innerHeight").value_or("?"), std::string("1280x820"),
           "page viewport");
  GdkRGBA bg;
  webkit_web_view_get_background_color(view, &bg);
  const auto channel = [](double c) { return static_cast<int>(std::lround(c * 255)); };
  check_eq(fmt::format("{},{},{},{}", channel(bg.red), channel(bg.green), channel(bg.blue),
                       channel(bg.alpha)),
           std::string("24,24,27,255"), "web view background");

  // The input took the focus when it was mounted.
  check_eq(page_eval(view, "document.activeElement.className").value_or("?"), std::string("typing"),
           "focused element");

  click(view, ".counter");
  wait_text(view, ".counter", "count: 1");

  const std::string box =
      page_eval(view,
                "(() => { const r = document.querySelector('.box').getBoundingClientRect();"
                " return [r.left, r.top, r.width, r.height].join(','); })()")
          .value_or("?");
  click(view, ".measure");
  wait_text(view, ".rect", "rect: " + box);

  click(view, ".eval");
  wait_text(view, ".evaluated", R"(evaluated: value [3,"three",{"four":4},"Korvanta"])");
  click(view, ".eval-error");
  wait_text(view, ".evaluated", "evaluated: error Error: boom");

  // Keyed moves keep the DOM nodes (WebKit moves them with insertBefore).
  run_script(view,
             "window.before = [...document.querySelectorAll('.list li')];"
             " window.before[1].focus(); 0");
  click(view, ".reverse");
  wait_text(view, ".list", "edcba");
  check_eq(page_eval(view,
                     "(() => { const now = [...document.querySelectorAll('.list li')];"
                     " return String(now.length === 5 &&"
                     " now.every((n, i) => n === window.before[4 - i])); })()")
               .value_or("?"),
           std::string("true"), "list nodes kept");
  check_eq(page_eval(view, "String(document.activeElement === window.before[1])").value_or("?"),
           std::string("true"), "a moved item keeps the focus");

  run_script(view, "document.querySelector('.resizable').style.width = '240px'");
  wait_text(view, ".size", "size: 240x30");

  // The snapshot, before the title changes (the title is not part of it anyway).
  cairo_surface_t* shot = snapshot(view);
  check(shot != nullptr, "a snapshot was taken");
  if (shot) {
    const int w = cairo_image_surface_get_width(shot);
    const int h = cairo_image_surface_get_height(shot);
    check_eq(fmt::format("{}x{}", w, h), std::string("1280x820"), "snapshot size");
    if (w == 1280 && h == 820) {
      // Where the page draws nothing the web view's background shows; the box is the page's.
      check_eq(pixel_text(pixel_at(shot, 1270, 810)), pixel_text({24, 24, 27, 255}),
               "background pixel");
      check_eq(pixel_text(pixel_at(shot, 660, 60)), pixel_text({45, 212, 191, 255}), "box pixel");
    }
    check(cairo_surface_write_to_png(shot, snapshot_path.c_str()) == CAIRO_STATUS_SUCCESS,
          "writing " + snapshot_path);
    cairo_surface_destroy(shot);
  }

  click(view, ".retitle");
  check(run_until([&] { return std::string(gtk_window_get_title(window)) == "Korvanta test"; },
                  kPageWait),
        "the view sets the window title");

  // The view refuses to leave its own scheme: after a script asks for another address, the page
  // still answers from korvanta://.
  run_script(view, "location.assign('about:blank'); 'asked'");
  run_until([] { return false; }, std::chrono::milliseconds(500));
  check_eq(page_eval(view, "location.protocol").value_or("?"), std::string("korvanta:"),
           "the page stays on its own scheme");

  if (g_failures == 0)
    std::printf("desktop smoke test passed; snapshot in %s\n", snapshot_path.c_str());
  return g_failures == 0 ? 0 : 1;
}

// A 16-bit mono WAV of a 440 Hz sine.
void write_sine_wav(const std::filesystem::path& path, uint32_t rate, uint32_t frames) {
  std::vector<uint8_t> bytes = testing::pcm_wav_header(1, rate, 16, frames * 2);
  for (uint32_t i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(std::lround(12000 * std::sin(2 * M_PI * 440 * i / rate)));
    bytes.push_back(static_cast<uint8_t>(v & 0xFF));
    bytes.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
  }
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// The bounding box of the first element that `selector` names, in CSS pixels; none when there is
// no such element.
std::optional<ui::Rect> box_of(WebKitWebView* view, const std::string& selector) {
  auto r =
      page_eval(view, fmt::format("(() => {{ const e = document.querySelector('{}');"
                                  " if (!e) return '';"
                                  " const b = e.getBoundingClientRect();"
                                  " return [b.left, b.top, b.width, b.height].join(' '); }})()",
                                  selector));
  ui::Rect box;
  double* fields[] = {&box.x, &box.y, &box.width, &box.height};
  std::string_view rest = r ? std::string_view(*r) : std::string_view();
  for (double* f : fields) {
    const size_t end = std::min(rest.find(' '), rest.size());
    if (!parse_double(rest.substr(0, end), *f)) {
      check(false, fmt::format("the box of {}: \"{}\"", selector, r ? *r : r.error().message()));
      return std::nullopt;
    }
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return box;
}

// The pixel at (x, y) of the snapshot, in CSS pixels of the page, within 2 per channel of `want`.
void check_colour(cairo_surface_t* shot, double x, double y, Pixel want, const std::string& what) {
  const int px = static_cast<int>(std::floor(x));
  const int py = static_cast<int>(std::floor(y));
  const Pixel got = pixel_at(shot, px, py);
  const bool near = std::abs(got.r - want.r) <= 2 && std::abs(got.g - want.g) <= 2 &&
                    std::abs(got.b - want.b) <= 2 && got.a == want.a;
  check(near, fmt::format("{} at ({}, {}): got {}, want {} within 2 per channel", what, px, py,
                          pixel_text(got), pixel_text(want)));
}

// The application's root component on generated recordings: one analysed, one that fails to
// analyse, one waiting and one analysing (selected), with a message shown. The colours sampled
// inside the page's boxes must be the stylesheet's, and the trash glyph must be drawn in colour.
int root(const std::string& data_folder, const std::string& work_folder,
         const std::string& snapshot_path) {
  namespace fs = std::filesystem;
  const fs::path music = fs::path(work_folder) / "music";
  std::error_code ignored;
  fs::remove_all(work_folder, ignored);
  fs::create_directories(music);
  write_sine_wav(music / "01 Analysed.wav", 8000, 3 * 8000);
  std::ofstream(music / "02 Broken.mp3") << "not the frames of an MP3 file";
  write_sine_wav(music / "03 Waiting.wav", 8000, 8000);
  write_sine_wav(music / "04 Analysing.wav", 8000, 8000);
  auto analysed = audio::scan::scan_file(music / "01 Analysed.wav", {});
  auto broken = audio::scan::scan_file(music / "02 Broken.mp3", {});
  check(analysed.has_value(), "the WAV file is analysed");
  check(!broken.has_value(), "the broken file fails to analyse");
  if (!analysed || broken) return 1;

  RootWindow shown(data_folder, work_folder, music);
  if (!shown.app) return 1;
  const state::App& app = *shown.app;
  using state::ScanState;
  app.scans.update([&](auto& m) {
    m.insert_or_assign(
        music / "01 Analysed.wav",
        ScanState{ScanState::Ready{std::make_shared<const audio::Scan>(std::move(*analysed))}});
    m.insert_or_assign(music / "02 Broken.mp3",
                       ScanState{ScanState::Failed{broken.error().message()}});
    m.insert_or_assign(music / "04 Analysing.wav", ScanState{ScanState::Loading{0.5f}});
  });
  app.select(3);
  const std::string message = "Could not save the cutlist: No space left on device";
  app.error.set(message);

  WebKitWebView* view = shown.view();
  if (!wait_text(view, ".item.selected .item-name", "04 Analysing.wav")) return 1;
  wait_text(view, ".error", message);
  check_eq(page_eval(view,
                     "[...document.querySelectorAll('.item-meta')]"
                     ".map(e => e.textContent).join(' | ')")
               .value_or("?"),
           std::string("0:03 | error | … | 50%"), "the rows' labels");
  check(run_until(
            [&] {
              return std::string(gtk_window_get_title(shown.gtk_window())) ==
                     "04 Analysing.wav — Korvanta";
            },
            std::chrono::seconds(30)),
        "the window is titled after the selected recording");

  const auto sidebar = box_of(view, ".sidebar");
  const auto queue = box_of(view, ".queue");
  const auto main = box_of(view, ".main");
  const auto row = box_of(view, ".item.selected");
  const auto dot = box_of(view, ".item.selected .dot");
  const auto error = box_of(view, ".error");
  const auto key = box_of(view, ".keys kbd");
  const auto fill = box_of(view, ".progress > div");
  if (!sidebar || !queue || !main || !row || !dot || !error || !key || !fill) return 1;

  cairo_surface_t* shot = snapshot(view);
  check(shot != nullptr, "a snapshot was taken");
  if (!shot) return 1;
  const Pixel panel{31, 31, 35, 255}, panel2{39, 39, 44, 255}, bg{24, 24, 27, 255},
      accent{94, 179, 246, 255}, error_bg{44, 31, 31, 255};
  check_colour(shot, sidebar->x + 20, queue->y + queue->height - 10, panel, "sidebar");
  check_colour(shot, main->x + main->width / 2, main->y + 6, bg, "background");
  check_colour(shot, dot->x + dot->width + 4, row->y + row->height / 2, panel2, "selected row");
  check_colour(shot, row->x + 1, row->y + row->height / 2, accent, "selected row's border");
  check_colour(shot, error->x + 4, error->y + error->height / 2, error_bg, "error box");
  check_colour(shot, key->x + 2, key->y + key->height / 2, panel2, "key cap");
  check_colour(shot, fill->x + 4, fill->y + fill->height / 2, accent, "progress fill");
  cairo_surface_destroy(shot);

  // The trash button shows while its row is hovered; the test shows it instead.
  run_script(view, "document.querySelector('.item.selected .item-trash').style.opacity = '1'");
  drawn(view);
  const auto trash = box_of(view, ".item.selected .item-trash");
  shot = snapshot(view);
  check(shot != nullptr, "a snapshot with the trash button was taken");
  if (!shot || !trash) return 1;
  // A monochrome glyph would be grey (the text colour on the row); a colour one is not.
  int most_colourful = 0;
  for (int y = static_cast<int>(trash->y); y < static_cast<int>(trash->y + trash->height); ++y)
    for (int x = static_cast<int>(trash->x); x < static_cast<int>(trash->x + trash->width); ++x) {
      const Pixel p = pixel_at(shot, x, y);
      most_colourful =
          std::max(most_colourful, std::max({p.r, p.g, p.b}) - std::min({p.r, p.g, p.b}));
    }
  check(most_colourful >= 40,
        fmt::format("the trash glyph is drawn in colour (largest channel spread {})",
                    most_colourful));
  check(cairo_surface_write_to_png(shot, snapshot_path.c_str()) == CAIRO_STATUS_SUCCESS,
        "writing " + snapshot_path);
  cairo_surface_destroy(shot);
  if (g_failures == 0)
    std::printf("desktop root test passed (trash glyph spread %d); snapshot in %s\n",
                most_colourful, snapshot_path.c_str());
  return g_failures == 0 ? 0 : 1;
}

// 32-bit FNV-1a, computed the same way in the page.
uint32_t fnv1a(std::string_view bytes) {
  uint32_t h = 0x811c9dc5;
  for (unsigned char c : bytes) h = (h ^ c) * 0x01000193;
  return h;
}

// What the page gets from a fetch: the status, the length and hash of the body, and the headers
// as the page reads them (a Headers object lists them sorted by name, whatever order they came
// in, and WebKit shows the application no headers of an answer that is not HTTP, so their order
// is the bridge's to keep and cannot be seen from here).
std::string page_fetch(WebKitWebView* view, const std::string& path, const std::string& range) {
  const std::string headers = range.empty() ? "{}" : fmt::format("{{Range: '{}'}}", range);
  auto r = page_call(view, fmt::format(R"(
      const r = await fetch('{}', {{headers: {}}});
      const b = new Uint8Array(await r.arrayBuffer());
      let h = 0x811c9dc5;
      for (const x of b) h = Math.imul(h ^ x, 0x01000193) >>> 0;
      return [r.status, b.length, h, ...[...r.headers].map(([n, v]) => n + ': ' + v)].join('\n');)",
                                       path, headers));
  return r ? *r : "<error " + r.error().message() + ">";
}

int media(const std::string& data_folder, const std::string& work_folder) {
  Shown shown(data_folder);
  WebKitWebView* view = shown.view();
  if (!wait_text(view, ".counter", "count: 0")) return 1;

  check_eq(page_fetch(view, "/media/0123.mp4", ""), std::string("404\n0\n2166136261"),
           "the page's fetch of \"/media/\" without a route");

  // A file of 5 MiB and a bit, larger than one answer of the route.
  std::filesystem::create_directories(work_folder);
  const std::filesystem::path file = std::filesystem::path(work_folder) / "clip.mp4";
  std::string bytes(5'000'123, '\0');
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const auto url = media_server::register_(file);
  check(url.has_value(), "the media server started");
  if (!url) return 1;
  const std::string path = "/media/" + url->substr(url->rfind('/') + 1);
  const uint64_t route = shown.window.bridge().add_route(std::string(media_server::kAssetRoute),
                                                         media_server::asset_route());

  struct Case {
    std::string range;
    uint64_t first, last;
  };
  const Case cases[] = {
      {"", 0, 4'194'303},
      {"bytes=4500000-", 4'500'000, bytes.size() - 1},
      {"bytes=100-199", 100, 199},
  };
  for (const Case& c : cases) {
    const std::string_view part = std::string_view(bytes).substr(c.first, c.last - c.first + 1);
    check_eq(page_fetch(view, path, c.range),
             fmt::format("206\n{}\n{}\naccept-ranges: bytes\ncontent-length: {}\n"
                         "content-range: bytes {}-{}/{}\ncontent-type: video/mp4",
                         part.size(), fnv1a(part), part.size(), c.first, c.last, bytes.size()),
             "the page's fetch of " + path + " with range \"" + c.range + "\"");
  }
  shown.window.bridge().remove_route(route);
  check_eq(page_fetch(view, path, ""), std::string("404\n0\n2166136261"),
           "the page's fetch after the route is removed");
  if (g_failures == 0) std::printf("desktop media route test passed\n");
  return g_failures == 0 ? 0 : 1;
}

int update(const std::string& data_folder, const std::string& snapshot_path) {
  namespace fs = std::filesystem;
  testing::TempDir work;
  // A fake xdg-open, first on PATH, noting each target it is handed.
  const fs::path opened = work / "opened";
  fs::create_directories(work / "bin");
  testing::write_file(work / "bin" / "xdg-open",
                      fmt::format("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '{}'\n", opened.string()));
  fs::permissions(work / "bin" / "xdg-open", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  setenv("PATH", ((work / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
  unsetenv("DISABLE_UPDATE_CHECK");

  // The maker's host, whose manifest links a page on loopback that only the fake ever sees.
  testing::ReleaseHost maker;
  const std::string link = maker.url() + "/get/korvanta";
  maker.put(update_check::kManifestPath,
            fmt::format(R"({{"version": "0.2.0", "platforms": {{"macos": {{}}, "windows": {{}},
                           "linux": {{"x86_64": {{"url": "{}"}}}}}}}})",
                        link));
  fs::create_directories(work / "music");
  testing::write_file(work / "music" / "a.wav", "");

  testing::TestDeps far;
  // Before the Root mounts, which starts the check's delay: a slow start of the window then only
  // lengthens the time measured, never shortens it.
  const auto started = std::chrono::steady_clock::now();
  Shown shown(data_folder,
              ui::component(views::Root,
                            views::RootProps{far.deps(work / "settings"),
                                             {"korvanta", (work / "music").string()},
                                             {},
                                             {},
                                             update_check::Source{maker.url(), maker.ca_file()}}));
  WebKitWebView* view = shown.view();
  if (!wait_text(view, ".update-banner-link", "Download")) return 1;
  check(std::chrono::steady_clock::now() - started >= update_check::kDelay,
        "the banner came after the check's delay");
  check_eq(text_of(view, ".update-banner-text"),
           std::string("Korvanta 0.2.0 is available (you have 0.1.9)."), "the banner's text");
  drawn(view);

  cairo_surface_t* shot = snapshot(view);
  check(shot != nullptr, "a snapshot was taken");
  if (shot) {
    // The banner lies across the top edge in the accent colour, over the sidebar.
    check_eq(pixel_text(pixel_at(shot, 4, 4)), pixel_text({94, 179, 246, 255}),
             "banner pixel at the top left");
    check_eq(pixel_text(pixel_at(shot, 1270, 4)), pixel_text({94, 179, 246, 255}),
             "banner pixel at the top right");
    check(cairo_surface_write_to_png(shot, snapshot_path.c_str()) == CAIRO_STATUS_SUCCESS,
          "writing " + snapshot_path);
    cairo_surface_destroy(shot);
  }

  const auto opened_text = [&] { return testing::read_file(opened); };
  click(view, ".update-banner-link");
  const std::string want = link + "?src=updater\n";
  check(run_until([&] { return opened_text() == want; }, kPageWait),
        fmt::format("xdg-open was handed \"{}\", want \"{}\"", opened_text(), want));

  // Nothing but an https address leaves the window; the last https link shows that clicks still
  // arrive after the refused ones. (The loopback port is one the web view does not block.)
  struct Case {
    std::string href;
    bool handed;
  };
  const std::string port = maker.url().substr(maker.url().rfind(':') + 1);
  const Case cases[] = {
      {"http://127.0.0.1:" + port + "/plain", false},
      {"ftp://127.0.0.1:" + port + "/file", false},
      {"https://127.0.0.1:" + port + "/again", true},
  };
  std::string handed = want;
  for (const Case& c : cases) {
    run_script(view,
               fmt::format("document.querySelector('.update-banner-link').href = '{}'; 0", c.href));
    click(view, ".update-banner-link");
    if (c.handed) handed += c.href + "\n";
    run_until([&] { return opened_text() == handed; },
              c.handed ? kPageWait : std::chrono::milliseconds(1500));
    check_eq(opened_text(), handed, "xdg-open after a click on " + c.href);
  }
  check_eq(page_eval(view, "location.protocol").value_or("?"), std::string("korvanta:"),
           "the page stays on its own scheme");

  click(view, ".update-banner-dismiss");
  check(run_until([&] { return text_of(view, ".update-banner") == "<missing>"; }, kPageWait),
        "the dismissed banner is gone");
  if (g_failures == 0)
    std::printf("desktop update banner test passed; snapshot in %s\n", snapshot_path.c_str());
  return g_failures == 0 ? 0 : 1;
}

int bench(const std::string& data_folder, const std::string& driver_path, int count) {
  std::ifstream in(driver_path);
  std::stringstream body;
  body << in.rdbuf();
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", driver_path.c_str());
    return 1;
  }
  Shown shown(data_folder);
  WebKitWebView* view = shown.view();
  if (!wait_text(view, ".counter", "count: 0")) return 1;
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "n", "i", count);
  Pending p;
  const std::string script = body.str();
  webkit_web_view_call_async_javascript_function(
      view, script.c_str(), -1, g_variant_dict_end(&args), nullptr, nullptr, nullptr,
      [](GObject* o, GAsyncResult* r, gpointer d) { finish(o, r, d, true); }, &p);
  if (!run_until([&] { return p.done; }, std::chrono::minutes(5)) || !p.result) {
    std::fprintf(stderr, "the driver failed: %s\n",
                 p.done ? p.result.error().message().c_str() : "time-out");
    return 1;
  }
  std::printf("%s\n", p.result->c_str());
  return 0;
}

// Writes a snapshot of the view to `path`; false (a failed check) when there is none.
bool write_snapshot(WebKitWebView* view, const std::string& path) {
  cairo_surface_t* shot = snapshot(view);
  check(shot != nullptr, "a snapshot for " + path);
  if (!shot) return false;
  const bool written = cairo_surface_write_to_png(shot, path.c_str()) == CAIRO_STATUS_SUCCESS;
  check(written, "writing " + path);
  cairo_surface_destroy(shot);
  return written;
}

// A fresh WORK_FOLDER/music holding "Live set.wav", 60 s of a sine at 8 kHz, analysed and
// measured; none (after a failed check) when either fails.
struct LiveSet {
  std::filesystem::path music;
  std::filesystem::path path;
  audio::SharedScan scan;
  std::shared_ptr<const core::LoudnessMap> loudness;

  // Makes the analysis and the loudness map the App's.
  void give(const state::App& app) const {
    app.scans.update([&](auto& m) {
      m.insert_or_assign(path, state::ScanState{state::ScanState::Ready{scan}});
    });
    app.loudness.update([&](auto& m) { m[path] = loudness; });
  }
};

std::optional<LiveSet> live_set(const std::string& work_folder) {
  namespace fs = std::filesystem;
  LiveSet live{fs::path(work_folder) / "music", fs::path(work_folder) / "music" / "Live set.wav",
               nullptr, nullptr};
  std::error_code ignored;
  fs::remove_all(work_folder, ignored);
  fs::create_directories(live.music);
  write_sine_wav(live.path, 8000, 60 * 8000);
  auto analysed = audio::scan::scan_file(live.path, {});
  check(analysed.has_value(), "the WAV file is analysed");
  if (!analysed) return std::nullopt;
  live.scan = std::make_shared<const audio::Scan>(std::move(*analysed));
  auto measured = audio::loudness::analyze(live.path, *live.scan, {});
  check(measured.has_value(), "its loudness is measured");
  if (!measured) return std::nullopt;
  live.loudness = std::make_shared<const core::LoudnessMap>(std::move(*measured));
  return live;
}

// The track list of an analysed recording with three splits (one left out), a title and its
// loudness; then the first row's title editor; then the delete dialog.
int tracks(const std::string& data_folder, const std::string& work_folder,
           const std::string& snapshot_prefix) {
  const auto live = live_set(work_folder);
  if (!live) return 1;
  const std::filesystem::path& set = live->path;
  RootWindow shown(data_folder, work_folder, live->music);
  if (!shown.app) return 1;
  const state::App& app = *shown.app;
  live->give(app);
  app.cutlist.update([](core::Cutlist& l) {
    core::RecordingEdit& e = l.recordings["Live set.wav"];
    e.head.title = "Soundcheck";
    for (const auto& [at, confirmed] :
         {std::pair{15 * 8000, true}, {30 * 8000, false}, {45 * 8000, true}}) {
      core::Split& s = e.splits.emplace_back();
      s.at = at;
      s.state = confirmed ? core::SplitState::Confirmed : core::SplitState::Suggested;
    }
    e.splits[0].track.title = "Opening";
    e.splits[2].track.drop = true;
  });
  app.focused_part.set(1);

  WebKitWebView* view = shown.view();
  if (!wait_text(view, ".track.current .title", "Opening")) return 1;
  check_eq(page_eval(view,
                     "[...document.querySelectorAll('.track')]"
                     ".map(e => e.className + ' ' + e.querySelector('.badge').textContent)"
                     ".join(' | ')")
               .value_or("?"),
           std::string("track start | track current confirmed | track suggested | "
                       "track dropped-row confirmed"),
           "the rows");
  drawn(view);
  if (!write_snapshot(view, snapshot_prefix + ".png")) return 1;

  app.editing_title.set(2);
  check(run_until(
            [&] {
              return page_eval(view, "document.activeElement.className").value_or("") ==
                     "title-input";
            },
            kPageWait),
        "the title editor has the focus");
  drawn(view);
  if (!write_snapshot(view, snapshot_prefix + "-title.png")) return 1;

  app.editing_title.set(std::nullopt);
  app.confirm_delete.set(set);
  if (!wait_text(view, ".modal .delete-name", "Live set.wav")) return 1;
  check(run_until(
            [&] {
              return page_eval(view, "document.activeElement.className").value_or("") == "modal";
            },
            kPageWait),
        "the delete dialog's box has the focus");
  drawn(view);
  if (!write_snapshot(view, snapshot_prefix + "-delete.png")) return 1;
  if (g_failures == 0)
    std::printf("desktop track list test passed; snapshots %s.png, -title.png, -delete.png\n",
                snapshot_prefix.c_str());
  return g_failures == 0 ? 0 : 1;
}

// One look at the picture against the playhead: the element's time and the page's clock, read in
// the page between two readings of the player's position with the same clock. The drift (the
// picture's time less the playhead's, seconds) at the moment of the page's reading lies between
// `low` and `high`, as far apart as the playhead moved while the page answered; `drift` is the
// playhead at that moment as the playback's pace places it between the two readings, so a page
// that is slow to answer on a busy machine still gives the drift of its moment.
struct Reading {
  double time = 0, low = 0, high = 0, drift = 0;
  double playhead = 0;  // on the video's timeline, at the moment of the page's reading
  bool seeking = false, paused = false;
  double width() const { return high - low; }
};

// What the video test and the drift benchmark share: the application's real App and Root on a
// generated H.264/AAC MP4 whose audio starts after time zero, playing through a private
// PulseAudio server with a null sink, with the preview loaded from the loopback URL.
struct VideoRun {
  WebKitWebView* view;
  const state::App& app;
  audio::Player player;
  std::string src;  // the element's source once loaded
  double rate;      // the recording's frames a second
  double offset;    // seconds of the video's timeline before the audio's first frame

  // `expression` of the element `v`, as text; "none" without the element, "?" without an answer.
  std::string value(const std::string& expression) const {
    return page_eval(view, fmt::format("(() => {{ const v = document.getElementById("
                                       "'video-preview'); return v ? String({}) : 'none'; }})()",
                                       expression))
        .value_or("?");
  }
  // The playhead on the video's timeline, as the preview's sync computes it: of the player, which
  // the App's follows while it plays.
  double playhead() const { return on_video(player.position()); }
  // Of the App, which the preview's sync hands the page; paused, it can lie a buffer's worth of
  // frames before the player's.
  double app_playhead() const { return on_video(app.position.peek()); }
  double on_video(uint64_t frame) const {
    return std::max(0.0, static_cast<double>(frame) / rate - offset);
  }
  // None (after a failed check) when the page gave no time.
  std::optional<Reading> read() const {
    // Milliseconds of the system's clock, which the page's timeOrigin + now() also counts.
    const auto clock = [] {
      return std::chrono::duration<double, std::milli>(
                 std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
    const double before_at = clock(), before = playhead();
    const std::string text = value(
        "[v.currentTime, performance.timeOrigin + performance.now(), v.seeking, v.paused]"
        ".join(' ')");
    const double after = playhead(), after_at = clock();
    Reading r;
    std::vector<std::string_view> words;
    for (std::string_view rest = text; !rest.empty();) {
      const size_t end = std::min(rest.find(' '), rest.size());
      words.push_back(rest.substr(0, end));
      rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    double at = 0;
    if (words.size() != 4 || !parse_double(words[0], r.time) || !parse_double(words[1], at)) {
      check(false, "the element's time reads \"" + text + "\"");
      return std::nullopt;
    }
    r.low = r.time - std::max(before, after);
    r.high = r.time - std::min(before, after);
    const double span = after_at - before_at;
    const double share = span > 0 ? std::clamp((at - before_at) / span, 0.0, 1.0) : 0.5;
    r.playhead = before + (after - before) * share;
    r.drift = r.time - r.playhead;
    r.seeking = words[2] == "true";
    r.paused = words[3] == "true";
    return r;
  }
  // The page's own seeks of the element so far, and the lead it learned.
  std::string seeks() const {
    return page_eval(view, "window.seeks + ' seeks, lead ' + window.korvantaVideo.lead")
        .value_or("?");
  }
};

// Runs `body` on a VideoRun of a clip of `seconds`; 1 after a failed check.
template <typename Body>
int with_video(const std::string& data_folder, int seconds, Body body) {
  namespace fs = std::filesystem;
  using namespace std::chrono_literals;
  testing::PulseServer sound;
  check(sound.ready(), "the private sound server started: " + sound.log());
  if (!sound.ready()) return 1;
  sound.use();  // for the player and for the web view's own pipeline
  testing::TempDir music, work;
  const fs::path clip = music / "clip.mp4";
  check(std::system(testing::h264_source_command(clip, seconds, 48000).c_str()) == 0,
        "ffmpeg made the clip");
  const std::optional<double> offset = audio::mp4::audio_start(clip);
  check(offset.value_or(0) > 0, "the clip's audio starts after time 0");
  if (offset.value_or(0) <= 0) return 1;

  state::AppDeps deps = state::AppDeps::production();
  deps.settings_folder = work / "settings";
  std::optional<state::App> app;
  Shown shown(data_folder,
              ui::component(views::Root, views::RootProps{std::move(deps),
                                                          {"korvanta", music.path().string()},
                                                          [&](const state::App& a) { app = a; }}));
  if (!app) return 1;
  VideoRun run{shown.view(), *app, app->player_handle(), "", 0, *offset};
  std::string state;
  check(run_until(
            [&] {
              state = run.value("v.readyState");
              return state != "none" && state != "0" && state != "?";
            },
            60s),
        "the preview loaded its metadata (readyState " + state + ")");
  run.src = run.value("v.getAttribute('src')");
  check(run.src.starts_with("http://127.0.0.1:"), "the source is the loopback URL: " + run.src);
  check_eq(text_of(run.view, ".video-failed"), std::string("<missing>"), "no failure message");
  if (g_failures) return 1;
  run.rate = app->current_scan()->info.sample_rate;
  run_script(run.view,
             "window.seeks = 0; document.getElementById('video-preview')"
             ".addEventListener('seeking', () => ++window.seeks); 0");
  click(run.view, "#video-preview");
  check(run_until([&] { return app->playing.peek(); }, 30s), "a click on the picture plays");
  check_eq(run.value("v.muted"), std::string("true"), "the element is muted");
  if (g_failures) return 1;
  return body(run);
}

// How near the paused picture must show the playhead: the page sets a paused element's time to
// the playhead's when they differ by more than 0.001 s, and a seek lands on the time asked for.
constexpr double kStill = 0.01;

// The drift that the playing picture must come back within: the page mends a drift beyond
// 0.06 s with a jump, and 0.02 s more leaves room for the playback's buffer between two readings
// of the playhead and for where between two frames the element reports its time. It guards that
// the picture follows the playhead; how closely it follows on a quiet machine is the benchmark's
// figure (bench/video_drift.sh).
constexpr double kDriftLimit = 0.06 + 0.02;
// A reading counts only when the playhead moved at most this much while the page answered: over
// longer, a stall of the playback could hide inside it.
constexpr double kVague = 0.5;
// Readings in a row within the limit that make the picture settled, as the page itself trusts a
// landing only when two readings agree.
constexpr int kSettled = 2;
// How long a busy machine may take to let the picture catch up after a seek or a start.
constexpr std::chrono::seconds kSettleBound{45};

// Reads the playing picture every 100 ms until it has settled on the playhead: kSettled readings
// in a row while the element plays and does not seek, each within kDriftLimit, with the playhead
// at `from` (seconds of the video's timeline) or past it, where a seek just asked for puts it once
// the player has taken it. Prints how long that took and the worst drift seen on the way; false
// (a failed check) when it did not settle within kSettleBound.
bool settles(const VideoRun& run, const std::string& when, double from) {
  using namespace std::chrono_literals;
  const auto start = std::chrono::steady_clock::now();
  int in_a_row = 0, readings = 0, vague = 0;
  double worst = 0;
  std::string last = "none";
  for (auto due = start; in_a_row < kSettled; due += 100ms) {
    if (std::chrono::steady_clock::now() - start > kSettleBound) {
      check(false, fmt::format("the playing picture settles on the playhead {} within {} s "
                               "(drift within {:.2f} s): {} readings, {} vague, worst drift "
                               "{:.3f} s, the last {}; {}",
                               when, kSettleBound.count(), kDriftLimit, readings, vague, worst,
                               last, run.seeks()));
      return false;
    }
    run_until([&] { return std::chrono::steady_clock::now() >= due; }, 1s);
    const std::optional<Reading> r = run.read();
    if (!r) return false;
    ++readings;
    last = fmt::format("{:.3f} s (between {:.3f} s and {:.3f} s){}{}", r->drift, r->low, r->high,
                       r->seeking ? ", seeking" : "", r->paused ? ", paused" : "");
    if (r->width() > kVague) {
      ++vague;
      continue;
    }
    worst = std::max(worst, std::abs(r->drift));
    const bool within = !r->seeking && !r->paused && r->playhead >= from - kStill &&
                        std::abs(r->drift) <= kDriftLimit;
    in_a_row = within ? in_a_row + 1 : 0;
  }
  std::printf("video %s: settled after %.1f s (%d readings, %d vague), worst drift %.3f s; %s\n",
              when.c_str(),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
              readings, vague, worst, run.seeks().c_str());
  return true;
}

// Waits until the paused picture shows the App's playhead: the element paused, not seeking, its
// time within kStill of it, and the playhead within kStill of `at` (seconds of the video's
// timeline) when given, where a seek just asked for puts it; false (a failed check) when it did
// not within 30 s.
bool rests(const VideoRun& run, const std::string& when, std::optional<double> at) {
  std::string last = "none";
  const bool ok = run_until(
      [&] {
        const std::optional<Reading> r = run.read();
        if (!r) return true;
        const double playhead = run.app_playhead();
        last = fmt::format("time {:.3f} s, the playhead {:.3f} s{}{}", r->time, playhead,
                           r->seeking ? ", seeking" : "", r->paused ? ", paused" : ", playing");
        return r->paused && !r->seeking && std::abs(r->time - playhead) <= kStill &&
               (!at || std::abs(playhead - *at) <= kStill);
      },
      std::chrono::seconds(30));
  check(ok && g_failures == 0,
        fmt::format("the paused picture shows the playhead {} (within {:.2f} s): {}", when, kStill,
                    last));
  if (ok) std::printf("video %s: %s\n", when.c_str(), last.c_str());
  return ok && g_failures == 0;
}

// The video preview of the real application: see the top of this file.
int video(const std::string& data_folder, const std::string& snapshot_path) {
  using namespace std::chrono_literals;
  return with_video(data_folder, 120, [&](const VideoRun& run) {
    const state::App& app = run.app;
    const auto frames = [&](double seconds) { return static_cast<uint64_t>(seconds * run.rate); };
    // A second of the recording on the video's timeline.
    const auto on_video = [&](double seconds) { return seconds - run.offset; };
    if (!settles(run, "after the start", 0)) return 1;
    app.seek(frames(60), false);
    if (!settles(run, "after a seek to 60 s while playing", on_video(60))) return 1;
    app.toggle_play();
    check(run_until([&] { return !app.playing.peek(); }, 30s), "the playback pauses");
    if (!rests(run, "after the pause", std::nullopt)) return 1;
    app.seek(frames(20), false);
    if (!rests(run, "after a seek to 20 s while paused", on_video(20))) return 1;
    app.toggle_play();
    check(run_until([&] { return app.playing.peek(); }, 30s), "the playback goes on");
    if (!settles(run, "after playing on", on_video(20))) return 1;
    check_eq(run.value("v.getAttribute('src')"), run.src, "no fallback while playing");

    cairo_surface_t* shot = snapshot(run.view);
    check(shot != nullptr, "a snapshot was taken");
    if (shot) {
      // The test picture is colourful where the box is black without one.
      const auto box = box_of(run.view, "#video-preview");
      int most_colourful = 0;
      if (box)
        for (int y = static_cast<int>(box->y); y < static_cast<int>(box->y + box->height); y += 4)
          for (int x = static_cast<int>(box->x); x < static_cast<int>(box->x + box->width);
               x += 4) {
            const Pixel p = pixel_at(shot, x, y);
            most_colourful =
                std::max(most_colourful, std::max({p.r, p.g, p.b}) - std::min({p.r, p.g, p.b}));
          }
      check(most_colourful >= 100, fmt::format("the picture shows in the box (largest channel "
                                               "spread {})",
                                               most_colourful));
      check(cairo_surface_write_to_png(shot, snapshot_path.c_str()) == CAIRO_STATUS_SUCCESS,
            "writing " + snapshot_path);
      cairo_surface_destroy(shot);
    }
    app.toggle_play();
    if (g_failures == 0)
      std::printf("desktop video test passed; snapshot in %s\n", snapshot_path.c_str());
    return g_failures == 0 ? 0 : 1;
  });
}

// How closely the playing picture follows the playhead: read every 100 ms for 12 s of playback,
// the readings of the first 2 s left out (the start's jump lands there), and so are vague ones.
// Prints one line of JSON: the readings counted and left out, the worst, mean and 95th percentile
// of the drift's size in seconds, the page's seeks and its lead.
int drift(const std::string& data_folder) {
  using namespace std::chrono_literals;
  return with_video(data_folder, 20, [&](const VideoRun& run) {
    std::vector<double> sizes;
    int vague = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 120; ++i) {
      const auto due = start + i * 100ms;
      run_until([&] { return std::chrono::steady_clock::now() >= due; }, 1s);
      const std::optional<Reading> r = run.read();
      if (!r) return 1;
      if (due - start < 2s) continue;
      if (r->width() > kVague)
        ++vague;
      else
        sizes.push_back(std::abs(r->drift));
    }
    if (sizes.empty()) {
      check(false, "no reading was clear enough to count");
      return 1;
    }
    std::sort(sizes.begin(), sizes.end());
    double sum = 0;
    for (const double s : sizes) sum += s;
    const size_t p95 = std::min(sizes.size() - 1, sizes.size() * 95 / 100);
    run.app.toggle_play();
    fmt::print(R"({{"readings": {}, "vague": {}, "worst_s": {:.4f}, "mean_s": {:.4f}, )"
               R"("p95_s": {:.4f}, "page": "{}"}})"
               "\n",
               sizes.size(), vague, sizes.back(), sum / static_cast<double>(sizes.size()),
               sizes[p95], run.seeks());
    return 0;
  });
}

// The URL dialog, then a download of the test's own, running and then failed, in the window.
int downloads(const std::string& data_folder, const std::string& work_folder,
              const std::string& snapshot_prefix) {
  namespace fs = std::filesystem;
  using download::DownloadEvent;
  using download::DownloadStage;
  const fs::path music = fs::path(work_folder) / "music";
  std::error_code ignored;
  fs::remove_all(work_folder, ignored);
  fs::create_directories(music);
  write_sine_wav(music / "Live set.wav", 8000, 8000);

  RootWindow shown(data_folder, work_folder, music);
  if (!shown.app) return 1;
  const state::App& app = *shown.app;
  WebKitWebView* view = shown.view();
  if (!wait_text(view, ".item-name", "Live set.wav")) return 1;
  const auto focused = [&](const std::string& cls) {
    return run_until(
        [&] { return page_eval(view, "document.activeElement.className").value_or("") == cls; },
        kPageWait);
  };

  click(view, ".head-actions button:nth-child(2)");  // "URL…"
  if (!wait_text(view, ".modal h2", "Open from URL")) return 1;
  check(focused("url"), "the URL input has the focus");
  run_script(view, "document.querySelector('.segmented button:nth-child(2)').click()");
  wait_text(view, ".segmented .on", "Video");
  drawn(view);
  if (!write_snapshot(view, snapshot_prefix + "-url.png")) return 1;
  click(view, ".modal-actions button");  // "Cancel"
  check(focused("app"), "the grid has the focus again");

  Sender<DownloadEvent> events = testing::fed_download(app);
  app.download_state.update([](auto& s) {
    s->lines.push_back("Downloading the video of https://www.youtube.com/watch?v=abc");
  });
  events.send({DownloadEvent::Stage{{DownloadStage::Downloading{0.425f}}}});
  for (int i = 1; i <= 40; ++i)
    events.send({DownloadEvent::Log{fmt::format(
        "[download] {:5.1f}% of  41.20MiB at  2.31MiB/s ETA 00:{:02}", i * 1.0625, 40 - i)}});
  if (!wait_text(view, ".download .download-row .dim", "Downloading… 42%")) return 1;
  check_eq(page_eval(view, "document.querySelector('.download .progress > div').style.width")
               .value_or("?"),
           std::string("42.5%"), "the bar's width");
  click(view, ".download-log .download-row button");  // "Show log"
  if (!wait_text(view, ".log > div > div:last-child",
                 "[download]  42.5% of  41.20MiB at  2.31MiB/s ETA 00:00"))
    return 1;
  // WebKit lays the log out from its bottom edge as well: the newest line shows, unscrolled.
  check_eq(page_eval(view,
                     "(() => { const log = document.querySelector('.log');"
                     " const box = log.getBoundingClientRect();"
                     " const last = log.querySelector(':scope > div > div:last-child')"
                     ".getBoundingClientRect();"
                     " const bottom = box.bottom - parseFloat(getComputedStyle(log).paddingBottom);"
                     " return [log.scrollHeight > log.clientHeight,"
                     " Math.abs(last.bottom - bottom) < 1].join(' '); })()")
               .value_or("?"),
           std::string("true true"), "the log overflows and shows its newest line at the bottom");
  drawn(view);
  if (!write_snapshot(view, snapshot_prefix + "-running.png")) return 1;

  events.send(
      {DownloadEvent::Failed{"Download failed: ERROR: [youtube] abc: Private video — "
                             "this video is private"}});
  if (!wait_text(view, ".download-log .bad", "✗ Download failed")) return 1;
  check_eq(page_eval(view, "String(document.querySelector('.download'))").value_or("?"),
           std::string("null"), "the status row is gone");
  check_eq(page_eval(view, "document.querySelector('.head-actions button:nth-child(2)').disabled")
               .value_or("?"),
           std::string("false"), "URL… is enabled again");
  drawn(view);
  if (!write_snapshot(view, snapshot_prefix + "-failed.png")) return 1;
  if (g_failures == 0)
    std::printf("desktop download test passed; snapshots %s-url.png, -running.png, -failed.png\n",
                snapshot_prefix.c_str());
  return g_failures == 0 ? 0 : 1;
}

// The export bar, the A/B chip and loop band and the sidebar's footer of an analysed recording
// with three tracks, while its export runs and A/B plays side B, then with its export done and
// a new A/B preview being made.
int exports(const std::string& data_folder, const std::string& work_folder,
            const std::string& snapshot_prefix) {
  using exporting::ExportStatus;
  const auto live = live_set(work_folder);
  if (!live) return 1;
  const std::filesystem::path& music = live->music;
  write_sine_wav(music / "Encore.wav", 8000, 8000);
  RootWindow shown(data_folder, work_folder, music);
  if (!shown.app) return 1;
  const state::App& app = *shown.app;
  live->give(app);
  app.cutlist.update([](core::Cutlist& l) {
    l.export_.profile = core::Profile::mp3_vbr(2);
    l.export_.normalize = core::Normalize::album(-14.0f);
    core::RecordingEdit& e = l.recordings["Live set.wav"];
    for (const uint64_t at : {20 * 8000, 40 * 8000}) {
      core::Split& s = e.splits.emplace_back();
      s.at = at;
      s.state = core::SplitState::Confirmed;
    }
    l.recordings["Encore.wav"].status = core::Status::Done;
  });
  app.select(1);  // the list is sorted: "Encore.wav" comes first
  app.exports.set({{"Live set.wav", {ExportStatus::Exporting{1, 3, 0}}},
                   {"Encore.wav", {ExportStatus::Queued{}}}});
  app.view.set({0, 30});
  app.ab.set({ab::AbState::Active{true, core::Profile::mp3_vbr(2), 10 * 8000, 22 * 8000}});

  WebKitWebView* view = shown.view();
  if (!wait_text(view, ".export-bar .spacer + .dim", "Exporting 2/3\u2026")) return 1;
  const auto texts = [&](const std::string& selector) {
    return page_eval(view, fmt::format("[...document.querySelectorAll('{}')]"
                                       ".map(e => e.textContent).join(' | ')",
                                       selector))
        .value_or("?");
  };
  check_eq(texts(".export-bar select.profile option:checked"),
           std::string("MP3 VBR V2 (~190 kbps) | Whole recording to -14 LUFS"), "the selects");
  check_eq(texts(".transport .ab-status > span"),
           std::string("A \u00B7 Original | B \u00B7 MP3 V2 |  A switch \u00B7 Esc stop"),
           "the A/B chip");
  check_eq(texts(".ab-window"), std::string(" | "), "a band in each stack");
  check_eq(texts(".queue .item-meta"), std::string("queued | exporting 1/3"), "the rows' labels");
  check_eq(texts(".sidebar-foot > *"), std::string("Exporting 2 file(s)\u2026 | Cancel"),
           "the footer");
  drawn(view);

  const auto encoded = box_of(view, ".ab-side.on.enc");
  const auto band = box_of(view, ".detail-wave .ab-window");
  const auto fill = box_of(view, ".export-bar .progress > div");
  if (!encoded || !band || !fill) return 1;
  cairo_surface_t* shot = snapshot(view);
  check(shot != nullptr, "a snapshot was taken");
  if (!shot) return 1;
  check_colour(shot, encoded->x + 2, encoded->y + encoded->height / 2, {190, 140, 255, 255},
               "the encoded side's pill");
  // The band's tint over the detail box's panel colour (#1f1f23), at 0.14 of #be8cff: above the
  // waveform and below the track labels, near its right end, in the second part (the first,
  // where the playhead is, carries the focus tint).
  check_colour(shot, band->x + band->width - 4, band->y + 40, {53, 46, 66, 255}, "the loop band");
  check_colour(shot, fill->x + 2, fill->y + fill->height / 2, {94, 179, 246, 255},
               "the progress fill");
  check(
      cairo_surface_write_to_png(shot, (snapshot_prefix + ".png").c_str()) == CAIRO_STATUS_SUCCESS,
      "writing " + snapshot_prefix + ".png");
  cairo_surface_destroy(shot);

  // The export thread's last reports arrive through the tick's export poll.
  for (auto status : {ExportStatus{ExportStatus::Exported{music / "Live set", 3}},
                      ExportStatus{ExportStatus::Cancelled{}}}) {
    const std::string name = std::holds_alternative<ExportStatus::Cancelled>(status.value)
                                 ? "Encore.wav"
                                 : "Live set.wav";
    shown.far.exporter.events.send(
        exporting::ExportEvent{exporting::ExportEvent::Status{name, std::move(status)}});
  }
  app.ab.set({ab::AbState::Preparing{core::Profile::mp3_vbr(2), 10 * 8000, 22 * 8000}});
  if (!wait_text(view, ".export-bar .ok", "\u2713 Exported 3 tracks")) return 1;
  check_eq(texts(".export-bar .ok + button"), std::string("Show in folder"), "the reveal button");
  check_eq(texts(".transport .ab-status"), std::string("Encoding a MP3 V2 preview\u2026"),
           "the chip while the preview is made");
  check_eq(
      page_eval(view, "document.querySelector('.detail-wave .ab-window').className").value_or("?"),
      std::string("ab-window preparing"), "the band while the preview is made");
  check_eq(texts(".sidebar-foot > *"), std::string("Export 1 done file(s)\u21E7\u2318E"),
           "the footer's button");
  drawn(view);
  if (!write_snapshot(view, snapshot_prefix + "-done.png")) return 1;
  if (g_failures == 0)
    std::printf("desktop export test passed; snapshots %s.png, -done.png\n",
                snapshot_prefix.c_str());
  return g_failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  // The video plays as in the product, whose renderer is chosen before GTK starts.
  if (mode == "video" || mode == "drift") desktop::choose_renderer();
  gtk_init(&argc, &argv);
  if (mode == "smoke" && argc == 4) return smoke(argv[2], argv[3]);
  if (mode == "media" && argc == 4) return media(argv[2], argv[3]);
  if (mode == "root" && argc == 5) return root(argv[2], argv[3], argv[4]);
  if (mode == "tracks" && argc == 5) return tracks(argv[2], argv[3], argv[4]);
  if (mode == "downloads" && argc == 5) return downloads(argv[2], argv[3], argv[4]);
  if (mode == "exports" && argc == 5) return exports(argv[2], argv[3], argv[4]);
  if (mode == "update" && argc == 4) return update(argv[2], argv[3]);
  if (mode == "video" && argc == 4) return video(argv[2], argv[3]);
  if (mode == "drift" && argc == 3) return drift(argv[2]);
  if (mode == "bench" && argc == 5) return bench(argv[2], argv[3], std::atoi(argv[4]));
  std::fprintf(stderr,
               "usage: korvanta_desktop_host smoke DATA_FOLDER SNAPSHOT.png\n"
               "       korvanta_desktop_host media DATA_FOLDER WORK_FOLDER\n"
               "       korvanta_desktop_host root DATA_FOLDER WORK_FOLDER SNAPSHOT.png\n"
               "       korvanta_desktop_host tracks DATA_FOLDER WORK_FOLDER SNAPSHOT\n"
               "       korvanta_desktop_host downloads DATA_FOLDER WORK_FOLDER SNAPSHOT\n"
               "       korvanta_desktop_host exports DATA_FOLDER WORK_FOLDER SNAPSHOT\n"
               "       korvanta_desktop_host update DATA_FOLDER SNAPSHOT.png\n"
               "       korvanta_desktop_host video DATA_FOLDER SNAPSHOT.png\n"
               "       korvanta_desktop_host drift DATA_FOLDER\n"
               "       korvanta_desktop_host bench DATA_FOLDER DRIVER.js COUNT\n");
  return 2;
}
