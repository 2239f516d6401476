#include "app/display/frames.h"

namespace vantora::display {

using records::field;
using records::Presence;

VANTORA_RECORD(LyricFrame) {
  static const records::RecordDesc<LyricFrame> d("LyricFrame", {
      field<&LyricFrame::songId>("songId"),
      field<&LyricFrame::source>("source"),
      field<&LyricFrame::title>("title"),
      field<&LyricFrame::section>("section"),
      field<&LyricFrame::lines>("lines"),
  });
  return d;
}

VANTORA_RECORD(NoteRun) {
  static const records::RecordDesc<NoteRun> d("NoteRun", {
      field<&NoteRun::text>("text"),
      field<&NoteRun::italic>("italic", Presence::Defaulted),
      field<&NoteRun::underline>("underline", Presence::Defaulted),
  });
  return d;
}

VANTORA_RECORD(NoteBlock) {
  static const records::RecordDesc<NoteBlock> d("NoteBlock", {
      field<&NoteBlock::kind>("kind"),
      field<&NoteBlock::runs>("runs"),
      field<&NoteBlock::ordinal>("ordinal", Presence::Defaulted),
  });
  return d;
}

VANTORA_RECORD(NoteFrame) {
  static const records::RecordDesc<NoteFrame> d("NoteFrame", {
      field<&NoteFrame::text>("text"),
      field<&NoteFrame::title>("title", Presence::Defaulted),
      field<&NoteFrame::blocks>("blocks", Presence::Defaulted),
      field<&NoteFrame::noteId>("noteId", Presence::Defaulted),
      field<&NoteFrame::pageIndex>("pageIndex", Presence::Defaulted),
      field<&NoteFrame::pageTotal>("pageTotal", Presence::Defaulted),
      field<&NoteFrame::sizeScale>("sizeScale", Presence::Defaulted),
  });
  return d;
}

VANTORA_RECORD(ScriptureHighlightPayload) {
  static const records::RecordDesc<ScriptureHighlightPayload> d("ScriptureHighlightPayload", {
      field<&ScriptureHighlightPayload::verseId>("verseId"),
      field<&ScriptureHighlightPayload::ranges>("ranges"),
      field<&ScriptureHighlightPayload::secondaryRanges>("secondaryRanges"),
  });
  return d;
}

namespace {
template <class T>
Json optional_value(const std::optional<T>& v) {
  return v ? records::to_value(*v) : Json(nullptr);
}
}  // namespace

Json serialize_verse_display(const scripture::VerseResult& v) {
  Json out = Json::object();
  out["text"] = v.text;
  out["secondaryTranslation"] = optional_value(v.secondaryTranslation);
  out["secondaryLayout"] = optional_value(v.secondaryLayout);
  out["timestamp"] = records::to_value(v.timestamp);
  out["translation"] = v.translation;
  out["reference"] = records::to_value(v.reference);
  out["translationLabel"] = optional_value(v.translationLabel);
  out["rangeVerses"] = optional_value(v.rangeVerses);
  return out;
}

Json serialize_lyric_frame(const LyricFrame& frame) { return records::to_value(frame); }

}  // namespace vantora::display
