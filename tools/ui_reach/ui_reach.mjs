// Lists the core's commands that no page calls. A command a volunteer needs
// and no page reaches does not exist for a church: every command without a
// caller in ui/src must be named below with why no page needs it, and one
// named below that a page now calls must leave the list.
//   node tools/ui_reach/ui_reach.mjs [source dir]
// Exit 0 when the two agree; 1 with the differences otherwise.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";

// Commands no page calls, and why none needs to.
export const NO_PAGE_NEEDED = {
  app_platform: "the pages take the platform from the program's own answers; kept for scripts and support tools",
  asset_media_size: "the library's own listing carries each file's size",
  audio_input_channels: "the microphones are listed with audio_devices_list; the channel count is the sound server's business",
  audio_source_change: "the microphone is chosen on the listening panel with audio_device_select",
  auth_complete_oauth: "the sign-in's callback reaches the core through the browser's loopback address, never through a page",
  bible_db_ready: "the pages learn that the Bible is there from the translations they list",
  bible_get_verse_text: "verses are read with bible_get_verses",
  bible_search_book: "books are found by the lookup (bible_search_text)",
  bible_verses_with_text: "a chapter is read with bible_load_chapter",
  camera_access_request: "a camera permission prompt of other systems; Linux has none, the answer is always \"unknown\"",
  camera_access_status: "a camera permission of other systems; Linux has none, the answer is always \"unknown\"",
  check_backend_health: "the account and cloud commands say themselves when the service cannot be reached",
  graphics_has_nvidia_card: "Settings reads the graphics card from local_stt_status",
  local_stt_offer_answered: "marks the account's answer to an offer of listening on this computer; no page makes that offer (listening on this computer is the default)",
  local_stt_set_gpu: "Settings turns the graphics card back on with local_stt_mend, which turns it on and tries again",
  local_stt_warm_up: "the core preloads the model itself at start and after a download",
  lyrics_search_open: "the Songs page opens the search window with lyrics_search_find, which makes the search's address from the song's words",
  lyrics_search_url: "the Songs page reads the search window with lyrics_search_state, which also says whether its page could load",
  open_camera_settings: "opens the camera privacy page of another system; there is none on Linux",
  open_windows_update: "opens the update page of another system; Vantora's own updates are in Settings, Updates",
  phone_is_connected: "the phone's row follows phone_session_state, which says more",
  related_verses_suppress: "a related verse is put aside with Dismiss (related_verses_dismiss)",
  scripture_search: "the lookup box uses bible_search_text and bible_get_verses",
  scripture_set_context: "the core takes the context from each verse shown",
  settings_church_logo_path: "the logo is shown from settings_get and chosen with the logo picker's own commands",
  stt_mode_change: "the engine is chosen with local_stt_set_mode, which also saves the choice",
  studio_get_content: "the Studio lists everything kept for a service with studio_get_all_content and opens it from that list",
  vcam_open_approval: "the approval page of another system's virtual cameras; nothing needs approving here",
  vcam_set_up: "another system's set-up step; Start in Outputs sets the camera up here",
  web_page_set_zoom: "a web page's zoom moves by steps (web_page_zoom_step) on its row and in its zoom bar",
};

function files(dir, ext, out = []) {
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) files(p, ext, out);
    else if (name.endsWith(ext) && !name.endsWith(`_test${ext}`)) out.push(p);
  }
  return out;
}

export function registered(source) {
  const names = new Set();
  for (const f of files(join(source, "app", "commands"), ".cpp")) {
    for (const m of readFileSync(f, "utf8").matchAll(/\br\.set\(\s*"([a-z0-9_]+)"/g)) names.add(m[1]);
  }
  return [...names].sort();
}

export function called(source) {
  const text = files(join(source, "ui", "src"), ".ts").map((f) => readFileSync(f, "utf8")).join("\n");
  return (name) => text.includes(`"${name}"`);
}

export function check(source) {
  const isCalled = called(source);
  const uncalled = registered(source).filter((c) => !isCalled(c));
  const unexplained = uncalled.filter((c) => !(c in NO_PAGE_NEEDED));
  const stale = Object.keys(NO_PAGE_NEEDED).filter((c) => !uncalled.includes(c));
  return { uncalled, unexplained, stale };
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const source = process.argv[2] ?? new URL("../..", import.meta.url).pathname;
  const { uncalled, unexplained, stale } = check(source);
  for (const c of uncalled) console.log(`${c}: ${NO_PAGE_NEEDED[c] ?? "NO PAGE CALLS IT"}`);
  if (unexplained.length) console.error(`\nCommands no page calls and nobody said why: ${unexplained.join(", ")}`);
  if (stale.length) console.error(`\nCalled by a page now, so no longer to be listed: ${stale.join(", ")}`);
  process.exit(unexplained.length || stale.length ? 1 : 0);
}
