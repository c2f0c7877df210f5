// Runs the loading page's inline script in a bare script engine (no browser): a fake window
// with animation frames and a location records where the page goes and when.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

// A Node script that pulls the single <script> body out of the page named by argv[2]. It runs that
// body four times, each in a fresh vm context whose global is a fake window, and freezes the
// marker object when one is given. It then fires queued animation-frame callbacks for up to ten
// frames and prints one line per run. Timer calls are only recorded, so a script that uses them
// shows "timer" instead of running the callback.
constexpr const char* HARNESS = R"JS(
const fs = require("fs");
const vm = require("vm");
const html = fs.readFileSync(process.argv[2], "utf8");
const scripts = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);
if (scripts.length !== 1) throw new Error("expected one inline script, found " + scripts.length);

function run(name, marker) {
  const frames = [];
  const calls = [];
  let frame = 0;
  const page = {
    requestAnimationFrame: (cb) => { frames.push(cb); return frames.length; },
    location: {
      replace: (url) => calls.push("replace " + url + " in frame " + frame),
      assign: (url) => calls.push("assign " + url),
    },
    setTimeout: () => calls.push("timer"),
    setInterval: () => calls.push("timer"),
  };
  page.window = page;
  if (marker !== undefined) page.__OVN_DESKTOP__ = Object.freeze(marker);
  vm.runInNewContext(scripts[0], vm.createContext(page));
  while (frames.length && frame < 10) {
    frame += 1;
    for (const cb of frames.splice(0)) cb(frame);
  }
  console.log(name + ": " + (calls.join(", ") || "nothing"));
}

run("marker", { shell: "casement", version: "1.2.0", start: "https://member.ovnguild.com/x?y=1" });
run("no marker", undefined);
run("empty start", { shell: "casement", version: "1.2.0", start: "" });
run("no start", { shell: "casement", version: "1.2.0" });
)JS";

// With a non-empty start in the marker, the page replaces its location with that start; otherwise
// it replaces with the fallback. Every case does so in frame 2, with no assign or timer call. The
// test is skipped, not failed, when node is not on PATH.
TEST(SplashScript, GoesToMarkerStartOrFallbackAfterTwoFrames) {
    if (std::system("command -v node >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no node on this machine";
    const auto harness = std::filesystem::path(testing::TempDir()) / "splash_script_harness.js";
    // The page path comes from the OVN_SOURCE_DIR compile definition. Both paths are single-quoted
    // for the shell.
    std::ofstream(harness) << HARNESS;
    const auto page = std::filesystem::path(OVN_SOURCE_DIR) / "splash" / "index.html";
    const std::string command = "node '" + harness.string() + "' '" + page.string() + "' 2>&1";

    // pclose as the deleter closes the pipe and waits for node when the test exits. The 2>&1 in
    // the command folds a thrown harness error into the output, so it shows in the mismatch.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
    ASSERT_TRUE(pipe);
    std::string output;
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe.get()))
        output += buf;
    EXPECT_EQ(output, "marker: replace https://member.ovnguild.com/x?y=1 in frame 2\n"
                      "no marker: replace https://member.ovnguild.com/trading?pro=1 in frame 2\n"
                      "empty start: replace https://member.ovnguild.com/trading?pro=1 in frame 2\n"
                      "no start: replace https://member.ovnguild.com/trading?pro=1 in frame 2\n");
}

} // namespace
