/*
 * Runs the library command bodies against real files under root and a real database, and checks
 * each result together with the files and rows it leaves behind. The fixture supplies the ports:
 * now is the clock the bodies read, scoped records the paths handed to the asset scope, and trash
 * stands in for the desktop's trash and can be told to refuse. Tests first build files with
 * file(), usually turn them into entries with add(), then call the body in question. Many
 * expectations rest on the byte counts of the short contents written here.
 */
#include "app/library/library.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/library/test_fixture.h"
#include "app/shell/log.h"

namespace vantora::library {
namespace {

using test::read_file;
using test::write_file;

class Bodies : public test::LibraryFixture {
 protected:
  // Writes the file under root and returns its absolute path as text, the form the commands take.
  // The default content is five bytes long, which is the size that
  // AddSkipsWhatTheLibraryCannotHold expects.
  std::string file(const std::string& rel, std::string_view content = "bytes") {
    write_file(root / rel, content);
    return (root / rel).string();
  }
  // Unwraps library_add for tests that expect it to succeed. It uses EXPECT because a fatal ASSERT
  // cannot be used in a function that returns a value. The error is formatted only when the
  // expectation fails, so r.error() is not touched on success. A failed call gives an empty result
  // after the failure is recorded.
  LibraryAddResult add(const std::vector<std::string>& paths, bool copy,
                       const std::optional<std::string>& collection = {}, const std::string& origin = "") {
    auto r = library_add(ports, paths, collection, copy, origin);
    EXPECT_TRUE(r) << fmt_app_error(r.error());
    return r ? *r : LibraryAddResult{};
  }
};

// Six paths go in and each lands in one list: four are skipped with a reason, the photo is added
// once, and its second mention is reported as existing. A refused path does not stop the paths
// after it, since the photo comes after three of them.
TEST_F(Bodies, AddSkipsWhatTheLibraryCannotHold) {
  const std::string photo = file("in/photo.png");
  auto r = add({file("in/old.ppt"), file("in/clip.mkv"), (root / "x" / "a.png").string(), photo, photo,
                (root / "in").string() + "/"},
               false);
  // Skipped files keep the order they were given in, so the indexes below follow the argument
  // list. The last one is the folder "in/", whose trailing slash leaves no file name to take a
  // kind from.
  ASSERT_EQ(r.skipped.size(), 4u);
  EXPECT_EQ(r.skipped[0], (LibraryFileReason{(root / "in/old.ppt").string(),
                                             "is the old PowerPoint format; save it as .pptx"}));
  EXPECT_EQ(r.skipped[1].reason, "cannot be played by Vantora; re-export it as an H.264 MP4");
  EXPECT_EQ(r.skipped[2], (LibraryFileReason{(root / "x" / "a.png").string(), "was not found"}));
  EXPECT_EQ(r.skipped[3].reason, "is not an image, video, PDF or PowerPoint deck");
  ASSERT_EQ(r.added.size(), 1u);
  ASSERT_EQ(r.existing.size(), 1u);
  // The repeated path finds the entry made moments earlier in the same call, so both lists carry
  // one id.
  EXPECT_EQ(r.added[0].id, r.existing[0].id);
  const auto& a = r.added[0];
  EXPECT_EQ(a.name, "photo");
  EXPECT_EQ(a.kind, "image");
  EXPECT_EQ(a.path, photo);
  EXPECT_EQ(a.size_bytes, 5);
  EXPECT_EQ(a.origin, "library");
  EXPECT_EQ(a.added_at, now);
  EXPECT_FALSE(a.owned);
  EXPECT_TRUE(a.exists);
  // The stored path and the found one both went through the asset step.
  EXPECT_EQ(scoped, (std::vector<fs::path>{photo, photo}));
}

// Blank text counts as not given for both fields: the origin becomes "library" and the collection
// becomes none. Text that is not blank is treated differently: the collection is trimmed to
// "Easter", while the origin keeps its spaces.
TEST_F(Bodies, OriginAndCollectionTexts) {
  auto r = add({file("a.png")}, false, std::optional<std::string>("   "), "  ");
  ASSERT_EQ(r.added.size(), 1u);
  EXPECT_EQ(r.added[0].origin, "library");
  EXPECT_EQ(r.added[0].collection, std::nullopt);
  r = add({file("b.png")}, false, std::optional<std::string>(" Easter "), " stock ");
  EXPECT_EQ(r.added[0].origin, " stock ");
  EXPECT_EQ(r.added[0].collection, "Easter");
}

TEST_F(Bodies, CopyingIntoTheMediaFolder) {
  ASSERT_TRUE(resolve_media_dir(ports.folders));
  // This file holds the wanted name before the copy is made, so the copy must become "photo
  // (2).png" and leave these contents alone.
  write_file(media() / "photo.png", "someone else's photo");
  const std::string photo = file("in/photo.png", "ours");
  auto r = add({photo}, true);
  ASSERT_EQ(r.added.size(), 1u);
  EXPECT_EQ(r.added[0].path, (media() / "photo (2).png").string());
  // The entry is named after the source, so the number added to the copy's file name does not
  // show.
  EXPECT_EQ(r.added[0].name, "photo");
  EXPECT_TRUE(r.added[0].owned);
  EXPECT_EQ(r.added[0].size_bytes, 4);
  EXPECT_EQ(read_file(media() / "photo.png"), "someone else's photo");

  // Added again with copying: the owned copy is found by what the source
  // holds, and no third copy is made.
  auto again = add({photo}, true);
  EXPECT_TRUE(again.added.empty());
  ASSERT_EQ(again.existing.size(), 1u);
  EXPECT_EQ(again.existing[0].id, r.added[0].id);
  // Checked before the edited source is added, because that later copy does take the name "photo
  // (3).png".
  EXPECT_FALSE(fs::exists(media() / "photo (3).png"));
  // A changed source is another file: it gets a copy of its own.
  write_file(photo, "ours, edited");
  auto edited = add({photo}, true);
  ASSERT_EQ(edited.added.size(), 1u);
  EXPECT_EQ(edited.added[0].path, (media() / "photo (3).png").string());

  // A file already in the media folder stays where it is, not owned.
  auto inside = add({(media() / "photo.png").string()}, true);
  // Copying was asked for, yet the file gets an entry at its own path. It is not owned because the
  // library did not make it, and RemoveTrashesOnlyOwnedUnchangedFiles shows that files not owned
  // stay on disk.
  ASSERT_EQ(inside.added.size(), 1u);
  EXPECT_EQ(inside.added[0].path, (media() / "photo.png").string());
  EXPECT_FALSE(inside.added[0].owned);
}

// A database failure is not one file's fault: it ends the command with that
// error; what the earlier files stored stays, the failed file's copy goes.
TEST_F(Bodies, ADatabaseFailureEndsTheAddAndKeepsWhatWasStored) {
  // The trigger aborts only the insert of the entry named "broken", so the failure falls on the
  // second of three files. By then its copy has already been made, which lets the test see that
  // copy being taken back. The text given to RAISE is what comes out in the error.
  ASSERT_TRUE(db->execute_batch(
      "CREATE TRIGGER refuse BEFORE INSERT ON library_items WHEN NEW.name = 'broken' "
      "BEGIN SELECT RAISE(ABORT, 'disk is full'); END;"));
  auto r = library_add(ports, {file("in/first.png"), file("in/broken.png"), file("in/third.png")}, std::nullopt,
                       true, "");
  ASSERT_FALSE(r);
  EXPECT_EQ(fmt_app_error(r.error()), "database error: disk is full");
  auto stored = list_library_items(*db).value();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].name, "first");
  // The three files show the three outcomes: stored before the failure and kept, copied and then
  // removed, and never left in the folder because the command had ended.
  EXPECT_TRUE(fs::exists(media() / "first.png"));
  EXPECT_FALSE(fs::exists(media() / "broken.png"));
  EXPECT_FALSE(fs::exists(media() / "third.png"));
}

// Follows one entry through its changes: linked outside, copied in and owned, relinked outside and
// no longer owned, renamed, then marked as used. Each step starts from the state the one before it
// left, so their order matters.
TEST_F(Bodies, CopyRelinkUpdateAndMarkUsed) {
  auto r = add({file("in/talk.mp4", "12345")}, false);
  const std::string id = r.added[0].id;
  auto copied = library_copy_into_folder(ports, id);
  ASSERT_TRUE(copied && *copied);
  EXPECT_EQ((*copied)->path, (media() / "talk.mp4").string());
  EXPECT_TRUE((*copied)->owned);
  // Copying again changes nothing: the file is already inside, still owned.
  auto twice = library_copy_into_folder(ports, id);
  ASSERT_TRUE(twice && *twice);
  EXPECT_EQ((*twice)->path, (media() / "talk.mp4").string());
  EXPECT_TRUE((*twice)->owned);
  // An unknown id is not an error: the call succeeds and holds no entry. Relinking an unknown id,
  // further down, answers the same way.
  EXPECT_EQ(*library_copy_into_folder(ports, "ghost"), std::nullopt);

  // No file exists at this path either, yet the answer is about its kind. The kind is therefore
  // judged before the file is looked for, and only a path of a known kind can be reported as not
  // found.
  auto bad = library_relink(ports, id, (root / "x" / "deck.key").string());
  ASSERT_FALSE(bad);
  EXPECT_EQ(fmt_app_error(bad.error()), "invalid input: deck is not an image, video, PDF or PowerPoint deck");
  auto missing = library_relink(ports, id, (root / "x" / "moved.mp4").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(fmt_app_error(missing.error()), "not found: " + (root / "x" / "moved.mp4").string());
  // Relinking takes a fresh size from the new file, 7 bytes in place of 5, and clears owned
  // because the entry now points at a file the library did not make.
  auto relinked = library_relink(ports, id, file("moved/talk.mp4", "1234567"));
  ASSERT_TRUE(relinked && *relinked);
  EXPECT_FALSE((*relinked)->owned);
  EXPECT_EQ((*relinked)->size_bytes, 7);
  EXPECT_EQ(*library_relink(ports, "ghost", (root / "moved/talk.mp4").string()), std::nullopt);

  auto updated = library_update(ports, id, LibraryPatch{.name = " Sermon "});
  ASSERT_TRUE(updated && *updated);
  EXPECT_EQ((*updated)->name, "Sermon");
  // Moves the clock on, so the time of use checked below can be told apart from the time the entry
  // was added.
  now = "2026-12-20T10:00:00Z";
  // The count covers entries that were found: "ghost" adds nothing, so two ids give 1. An empty
  // list gives 0 and is no error.
  EXPECT_EQ(*library_mark_used(ports, {id, "ghost"}), 1);
  EXPECT_EQ(*library_mark_used(ports, {}), 0);
  // An empty patch leaves the name and the other fields as they are, so this call serves to read
  // the entry back. The use count is 1 because only one of the two calls above named this id.
  auto used = *library_update(ports, id, {});
  EXPECT_EQ((*used).last_used_at, "2026-12-20T10:00:00Z");
  EXPECT_EQ((*used).use_count, 1);
}

// Each file is prepared for one outcome: "trash" is owned and untouched, "grown" has changed since
// it was copied, "gone" is missing, and "not-owned" was only linked. "keep" is saved for the
// second removal, which asks for no trashing.
TEST_F(Bodies, RemoveTrashesOnlyOwnedUnchangedFiles) {
  auto owned = add({file("in/keep.png", "k"), file("in/grown.png", "g"), file("in/gone.png", "x"),
                    file("in/trash.png", "t")},
                   true);
  auto outside = add({file("in/not-owned.png", "n")}, false);
  ASSERT_EQ(owned.added.size(), 4u);
  // Looks among the owned entries by name. A name that is not there answers the id of the outside
  // entry, so a mistyped name gives a wrong id and not a failure here.
  auto id_of = [&](const std::string& name) {
    for (const auto& v : owned.added)
      if (v.name == name) return v.id;
    return outside.added[0].id;
  };
  // The copy held one byte and now holds ten, so it is no longer the file the library made and
  // must not be trashed.
  write_file(media() / "grown.png", "grew since");
  fs::remove(media() / "gone.png");
  auto thumb = library_save_thumb(ports, id_of("trash"), {0xff, 0xd8});
  ASSERT_TRUE(thumb);

  // All four ids are passed both as entries to remove and as files to trash, so what happens to
  // each file depends on its own state and not on the request.
  std::vector<std::string> all = {id_of("grown"), id_of("gone"), id_of("trash"), outside.added[0].id};
  auto r = library_remove(ports, all, all);
  ASSERT_TRUE(r) << fmt_app_error(r.error());
  // All four rows go, whatever happened to their files. The missing file and the one not owned
  // appear in neither list below: there was nothing to trash and nothing to explain.
  EXPECT_EQ(r->removed, 4u);
  // Entries are named by their names, not their file paths.
  EXPECT_EQ(r->trashed, (std::vector<std::string>{"trash"}));
  EXPECT_EQ(r->kept, (std::vector<LibraryFileReason>{{"grown", "the file changed since Vantora made it"}}));
  EXPECT_EQ(trash.moved(), (std::vector<fs::path>{media() / "trash.png"}));
  EXPECT_TRUE(fs::exists(root / "in/not-owned.png"));
  // The thumbnail was saved for the trashed entry and goes along with it.
  EXPECT_FALSE(fs::exists(*thumb));

  // Without a trash list the rows go and every file stays.
  auto plain = library_remove(ports, {id_of("keep")}, std::nullopt);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->removed, 1u);
  EXPECT_TRUE(plain->trashed.empty());
  EXPECT_TRUE(fs::exists(media() / "keep.png"));
  EXPECT_TRUE(list_library_items(*db)->empty());
}

// A refusal by the trash does not fail the command. The file stays, the reason is given under the
// entry's name in kept, and the diagnostic line gives the same reason with the full path.
TEST_F(Bodies, RemoveKeepsTheFileWhenTheTrashRefuses) {
  auto r = add({file("in/a.png")}, true);
  trash.fail_with({platform::TrashFailure::NoTrash, 0, "no trash"});
  auto removed = library_remove(ports, {r.added[0].id}, std::vector<std::string>{r.added[0].id});
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->kept, (std::vector<LibraryFileReason>{{"a", "its drive has no Recycle Bin"}}));
  EXPECT_TRUE(fs::exists(media() / "a.png"));
  EXPECT_EQ(recent_diag_lines().back().msg, "kept " + (media() / "a.png").string() + ": its drive has no Recycle Bin");
}

TEST_F(Bodies, RemoveDeletesNoRowWithoutTheThumbnailsFolder) {
  auto r = add({file("in/a.png")}, false);
  // A plain file named "library" makes it impossible to create library/thumbs below it. The
  // removal must find this out before it deletes rows: the error is an Io error and the row is
  // still there.
  write_file(app_data / "library", "a file where the folder should be");
  auto removed = library_remove(ports, {r.added[0].id}, std::nullopt);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().kind, ErrorKind::Io);
  EXPECT_EQ(list_library_items(*db)->size(), 1u);
}

// Reading is allowed for an entry's own file, for media files in the media folder and for
// converted files. The location is judged after links and ".." are resolved, so a path that only
// looks as if it lies inside is refused.
TEST_F(Bodies, ReadHeadReadsOnlyLibraryFiles) {
  ASSERT_TRUE(resolve_media_dir(ports.folders));
  // Ten bytes more than the limit, so a read that ignored READ_HEAD_MAX_BYTES would return a
  // longer result.
  std::string big(READ_HEAD_MAX_BYTES + 10, 'b');
  write_file(media() / "big.mp4", big);
  write_file(app_data / "converted" / "c.webm", "converted bytes");
  const std::string entry = add({file("elsewhere/entry.png", "entry bytes")}, false).added[0].path;
  write_file(root / "secret.png", "secret");
  write_file(root / "secret.txt", "secret");
  // Both links lie in the media folder under an image name but lead outside it, one to an image
  // and one to a text file.
  fs::create_symlink(root / "secret.png", media() / "escape.png");
  fs::create_symlink(root / "secret.txt", media() / "escape-txt.png");

  // This file lies outside the media folder and is readable because an entry points at it. Five of
  // its eleven bytes are asked for, and exactly those come back.
  auto head = library_read_head(ports, entry, 5);
  ASSERT_TRUE(head);
  EXPECT_EQ(std::string(head->begin(), head->end()), "entry");
  // Asking for more than the file holds is fine: the limit is 100 and the whole file, 15 bytes, is
  // returned.
  auto converted = library_read_head(ports, (app_data / "converted" / "c.webm").string(), 100);
  ASSERT_TRUE(converted);
  EXPECT_EQ(converted->size(), 15u);
  // The request of 20,000,000 bytes is lowered to the limit of 16,777,216.
  auto capped = library_read_head(ports, (media() / "big.mp4").string(), 20'000'000);
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->size(), READ_HEAD_MAX_BYTES);

  // One message covers all five, so the caller cannot tell a missing file from a forbidden one.
  // The last path lies beside a known entry, which does not make it readable.
  for (const fs::path& refused :
       {root / "secret.png", media() / ".." / ".." / "secret.png", media() / "escape.png",
        media() / "escape-txt.png", fs::path(entry).parent_path() / "missing.png"}) {
    auto r = library_read_head(ports, refused.string(), 100);
    ASSERT_FALSE(r) << refused;
    EXPECT_EQ(fmt_app_error(r.error()), "invalid input: not a Library file") << refused;
  }
  // Lying in the media folder is not enough: a file of a kind the library does not hold is refused
  // there too.
  write_file(media() / "notes.txt", "x");
  EXPECT_FALSE(library_read_head(ports, (media() / "notes.txt").string(), 10));
}

TEST_F(Bodies, Thumbnails) {
  // The id is unsafe here as well, but the empty data is reported, so the data is checked before
  // the id.
  EXPECT_EQ(fmt_app_error(library_save_thumb(ports, "abc/def", {}).error()), "invalid input: empty thumbnail");
  // The id becomes a file name, so slashes, dots, the empty text and letters outside ASCII are
  // refused before a path is built from it.
  for (const char* unsafe : {"abc/def", "", "a.b", "..", "é"}) {
    auto r = library_save_thumb(ports, unsafe, {1});
    ASSERT_FALSE(r);
    EXPECT_EQ(fmt_app_error(r.error()), "invalid input: unsafe id") << unsafe;
  }
  auto id = add({file("p.png")}, false).added[0].id;
  ASSERT_TRUE(library_save_thumb(ports, id, {1, 2, 3}));
  // A second save replaces the first: the file ends up with the single byte 9 and nothing of the
  // three earlier bytes. The path depends only on the id, so the stored thumb_path stays right.
  auto saved = library_save_thumb(ports, id, {9});
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, (app_data / "library" / "thumbs" / (id + ".jpg")).string());
  EXPECT_EQ(read_file(*saved), "\x09");
  EXPECT_EQ((*get_library_item(*db, id))->thumb_path, *saved);
}

TEST_F(Bodies, ScanFolderInNaturalOrder) {
  // The names cover the sorting rules (upper and lower case, numbers of different length) and what
  // must be left out: another kind of file, a hidden file and a hidden folder.
  for (const char* f : {"clip10.mp4", "clip2.mp4", "B.jpg", "a.jpg", "notes.txt", ".hidden.png",
                        "sub/img10.png", "sub/img2.png", ".hidden/inside.png", "sub/deeper/z.pdf"}) {
    file("scan/" + std::string(f));
  }
  // This link leads back to the folder being scanned. A recursive scan that followed it would list
  // the same files again at ever deeper paths.
  fs::create_directory_symlink(root / "scan", root / "scan" / "sub" / "loop");
  auto flat = library_scan_folder(ports, (root / "scan").string(), false);
  ASSERT_TRUE(flat);
  auto names = [&](const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(fs::path(p).lexically_relative(root / "scan").string());
    return out;
  };
  // Case is ignored, so "a.jpg" comes before "B.jpg", and digits compare as numbers, so 2 comes
  // before 10. Plain text order would turn both pairs around.
  EXPECT_EQ(names(*flat), (std::vector<std::string>{"a.jpg", "B.jpg", "clip2.mp4", "clip10.mp4"}));
  auto deep = library_scan_folder(ports, (root / "scan").string(), true);
  ASSERT_TRUE(deep);
  // A folder's own files come before those of its subfolders, at each level: the files of "sub"
  // precede "sub/deeper/z.pdf".
  EXPECT_EQ(names(*deep), (std::vector<std::string>{"a.jpg", "B.jpg", "clip2.mp4", "clip10.mp4", "sub/img2.png",
                                                    "sub/img10.png", "sub/deeper/z.pdf"}));
  // Each path returned is also handed to the scope, by both scans: 4 plus 7 makes 11.
  EXPECT_EQ(scoped.size(), flat->size() + deep->size());
  // Scanned through a linked folder, with a linked file inside: the paths
  // answered are as found, the scope gets their resolved forms.
  fs::create_directory_symlink(root / "scan", root / "scan-link");
  fs::create_symlink(root / "scan" / "a.jpg", root / "scan" / "sub" / "also-a.jpg");
  // Forgets the paths of the two earlier scans, so the checks below see only what the scan through
  // the link adds.
  scoped.clear();
  auto linked = library_scan_folder(ports, (root / "scan-link").string(), true);
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->front(), (root / "scan-link" / "a.jpg").string());
  const fs::path real = fs::canonical(root / "scan");
  for (const auto& p : scoped) {
    EXPECT_EQ(p, fs::canonical(p)) << p;
    EXPECT_TRUE(p.string().starts_with(real.string())) << p;
  }
  // Once for the file itself and once for "also-a.jpg", which resolves to it. The scope gets one
  // call for each path found, without merging equal targets.
  EXPECT_EQ(std::count(scoped.begin(), scoped.end(), real / "a.jpg"), 2);
  auto missing = library_scan_folder(ports, (root / "nope").string(), true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(fmt_app_error(missing.error()), "not found: " + (root / "nope").string());
}

// Names are trimmed before they are checked or stored, so a blank name is refused both when saving
// and when renaming.
TEST_F(Bodies, CollectionsNeedNames) {
  EXPECT_EQ(fmt_app_error(library_collection_save(ports, "   ", 0).error()),
            "invalid input: a collection needs a name");
  ASSERT_TRUE(library_collection_save(ports, " Easter ", 1));
  ASSERT_TRUE(library_collection_save(ports, "Lent", 2));
  EXPECT_EQ(fmt_app_error(library_collection_rename(ports, "Lent", " ").error()),
            "invalid input: a collection needs a name");
  // The clash is found after trimming: " Easter " becomes "Easter", which is taken, and the
  // message shows the trimmed name.
  EXPECT_EQ(fmt_app_error(library_collection_rename(ports, "Lent", " Easter ").error()),
            "invalid input: a collection called \u201cEaster\u201d already exists; choose another name");
  ASSERT_TRUE(library_collection_rename(ports, "Lent", "Lent"));  // its own name is no clash
  ASSERT_TRUE(library_collection_remove(ports, "Lent"));
  // Only the first collection is left, under its trimmed name and with the position it was saved
  // with.
  EXPECT_EQ(*library_collections_list(ports), (std::vector<LibraryCollection>{{"Easter", 1}}));
}

// Paths that do not qualify are passed over with success and never reach the scope, so a caller
// need not sort them out first. Those that do qualify are handed over in resolved form.
TEST_F(Bodies, AssetScopeTakesResolvedMediaFilesOnly) {
  const std::string mp3 = file("sound/hymn.mp3");
  fs::create_symlink(mp3, root / "sound" / "link.mp3");
  // The name says mp3 but the target is a text file. It is ignored, so the kind is taken from the
  // resolved path and not from the link's name.
  fs::create_symlink(file("sound/readme.txt"), root / "sound" / "disguised.mp3");
  for (const std::string& ignored : {std::string("sound/hymn.mp3"), (root / "sound").string(),
                                     (root / "sound" / "missing.mp3").string(), (root / "sound" / "readme.txt").string(),
                                     (root / "sound" / "disguised.mp3").string()}) {
    EXPECT_TRUE(asset_allow_media(ports.scope, ignored)) << ignored;
  }
  EXPECT_TRUE(scoped.empty());
  ASSERT_TRUE(asset_allow_media(ports.scope, mp3));
  ASSERT_TRUE(asset_allow_media(ports.scope, (root / "sound" / "link.mp3").string()));
  // The link adds its target's path, not its own, so the same path is recorded twice.
  EXPECT_EQ(scoped, (std::vector<fs::path>{mp3, mp3}));
  // An error from the scope itself is passed on unchanged, unlike a path that does not qualify.
  auto refusing = [](const fs::path&) -> Result<void> { return fail(AppError::msg("scope is closed")); };
  EXPECT_EQ(asset_allow_media(refusing, mp3).error().message, "scope is closed");

  // The size is given even for an mkv file, which library_add refuses to hold. A text file, a
  // folder and a relative path have no media size.
  EXPECT_EQ(asset_media_size(file("v/clip.mkv", "1234")), 4u);
  EXPECT_EQ(asset_media_size((root / "sound" / "readme.txt").string()), std::nullopt);
  EXPECT_EQ(asset_media_size((root / "sound").string()), std::nullopt);
  EXPECT_EQ(asset_media_size("v/clip.mkv"), std::nullopt);
}

// The last 123 milliseconds are dropped, which leaves 1,766,000,000 whole seconds since 1970.
TEST(NowText, WholeSecondsInUtc) { EXPECT_EQ(library_now_text(1'766'000'000'123), "2025-12-17T19:33:20Z"); }

}  // namespace
}  // namespace vantora::library
