/*
 * Checks the naming rules against tables of paths. The files need not exist, since the functions
 * under test read just the text of the path. Each row of the first table goes through the kind,
 * the refusal sentence and the display name together, so the three cannot drift apart on one path.
 */
#include "app/library/media_kind.h"

#include <gtest/gtest.h>

namespace vantora::library {
namespace {

TEST(MediaKind, KindsRefusalsAndNames) {
  struct Case {
    const char* path;
    std::optional<std::string_view> kind;
    // Null where a kind is expected; the loop then skips the sentence check.
    const char* reason;  // for files without a kind
    const char* name;
  };
  const char* OTHER = "is not an image, video, PDF or PowerPoint deck";
  const Case cases[] = {
      {"/media/Photo.JPG", "image", nullptr, "Photo"},
      {"/media/logo.svg", "image", nullptr, "logo"},
      {"/media/talk.M4V", "video", nullptr, "talk"},
      {"/media/Welcome slide .png", "image", nullptr, "Welcome slide"},
      {"/media/   .png", "image", nullptr, "Media"},
      {"/media/order.pdf", "pdf", nullptr, "order"},
      {"/media/deck.final.pptx", "pptx", nullptr, "deck.final"},
      {"/talks/Talk.PPT", std::nullopt, "is the old PowerPoint format; save it as .pptx", "Talk"},
      {"/media/clip.mkv", std::nullopt, "cannot be played by Vantora; re-export it as an H.264 MP4", "clip"},
      {"/media/clip.AVI", std::nullopt, "cannot be played by Vantora; re-export it as an H.264 MP4", "clip"},
      {"/media/notes", std::nullopt, OTHER, "notes"},
      {"/media/.png", std::nullopt, OTHER, ".png"},  // a dot first is no extension
      {"/media/deck.key", std::nullopt, OTHER, "deck"},
      {"/media/sound.mp3", std::nullopt, OTHER, "sound"},
      {"/media/", std::nullopt, OTHER, "Media"},
      {"/media/bad\xff.png", "image", nullptr, "Media"},  // a stem that is not text
  };
  for (const auto& c : cases) {
    // Adds the path to a failure message, as the rows share the same assertions.
    SCOPED_TRACE(c.path);
    EXPECT_EQ(library_kind_for_path(c.path), c.kind);
    if (c.reason) {
      // The function returns a string_view, so this compares the text and not the pointers.
      EXPECT_EQ(unsupported_media_reason(c.path), c.reason);
    }
    EXPECT_EQ(library_display_name(c.path), c.name);
  }
}

TEST(MediaKind, MediaExtensionsAreWiderThanTheKinds) {
  for (const char* yes : {"/a/x.mp3", "/a/x.MKV", "/a/x.avi", "/a/x.flac", "/a/x.Ogg", "/a/x.pptx", "/a/x.jpeg"}) {
    EXPECT_TRUE(is_media_extension(yes)) << yes;
  }
  // "x.mp3.exe" shows that the last extension alone counts, and "x.mp" that a mere beginning of a
  // listed one does not match.
  for (const char* no : {"/a/x.txt", "/a/x", "/a/.mp3", "/a/x.mp3.exe", "/a/x.mp"}) {
    EXPECT_FALSE(is_media_extension(no)) << no;
  }
}

}  // namespace
}  // namespace vantora::library
