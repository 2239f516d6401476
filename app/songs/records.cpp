/*
 * Describes each song record to the records library: every function here builds one descriptor
 * that ties struct members to their key names, and returns it. The descriptor is a function-local
 * static, so it is built once, on the first call, and shared by later ones. The key names and
 * their order are what callers see, so renaming a member is harmless while changing its string or
 * moving its line is not.
 */
#include "app/songs/records.h"

namespace vantora::songs {

using records::field;
using records::Presence;

// sourceUrl is the one key here left out when unset; the other optional members have no such mark.
VANTORA_RECORD(Song) {
  static const records::RecordDesc<Song> d("Song", {
      field<&Song::id>("id"),
      field<&Song::source>("source"),
      field<&Song::title>("title"),
      field<&Song::author>("author"),
      field<&Song::year>("year"),
      field<&Song::lyrics>("lyrics"),
      field<&Song::ccli>("ccli"),
      field<&Song::copyright>("copyright"),
      field<&Song::is_public_domain>("isPublicDomain"),
      field<&Song::source_url>("sourceUrl").omit_if_unset(),
  });
  return d;
}

// The two defaulted fields must stay last: the array form goes by position, so a field can be
// dropped only from its end.
VANTORA_RECORD(SongInput) {
  static const records::RecordDesc<SongInput> d("SongInput", {
      field<&SongInput::id>("id"),
      field<&SongInput::title>("title"),
      field<&SongInput::author>("author"),
      field<&SongInput::year>("year"),
      field<&SongInput::lyrics>("lyrics"),
      field<&SongInput::ccli>("ccli"),
      field<&SongInput::copyright>("copyright"),
      // Both may be left off the end of the array form.
      field<&SongInput::source_url>("sourceUrl", Presence::Defaulted),
      field<&SongInput::source>("source", Presence::Defaulted),
  });
  return d;
}

// The order differs from the struct, where source_url comes before is_public_domain. The array
// form follows this list, not the struct.
VANTORA_RECORD(SongImportInput) {
  static const records::RecordDesc<SongImportInput> d("SongImportInput", {
      field<&SongImportInput::title>("title"),
      field<&SongImportInput::author>("author"),
      field<&SongImportInput::lyrics>("lyrics"),
      field<&SongImportInput::ccli>("ccli"),
      field<&SongImportInput::copyright>("copyright"),
      // Both may be left off the end of the array form.
      field<&SongImportInput::is_public_domain>("isPublicDomain", Presence::Defaulted),
      field<&SongImportInput::source_url>("sourceUrl", Presence::Defaulted),
  });
  return d;
}

VANTORA_RECORD(EasyWorshipSong) {
  static const records::RecordDesc<EasyWorshipSong> d("EasyWorshipSong", {
      field<&EasyWorshipSong::id>("id"),
      field<&EasyWorshipSong::title>("title"),
      field<&EasyWorshipSong::author>("author"),
      field<&EasyWorshipSong::copyright>("copyright"),
      field<&EasyWorshipSong::ccli>("ccli"),
      field<&EasyWorshipSong::rtf>("rtf"),
  });
  return d;
}

// skipped is a plain count here, unlike the list of names and reasons in SongFolderImport.
VANTORA_RECORD(EasyWorshipFolder) {
  static const records::RecordDesc<EasyWorshipFolder> d("EasyWorshipFolder", {
      field<&EasyWorshipFolder::folder>("folder"),
      field<&EasyWorshipFolder::songs>("songs"),
      field<&EasyWorshipFolder::skipped>("skipped"),
  });
  return d;
}

VANTORA_RECORD(SongFileText) {
  static const records::RecordDesc<SongFileText> d("SongFileText", {
      field<&SongFileText::name>("name"),
      field<&SongFileText::text>("text"),
  });
  return d;
}

VANTORA_RECORD(SkippedSongFile) {
  static const records::RecordDesc<SkippedSongFile> d("SkippedSongFile", {
      field<&SkippedSongFile::name>("name"),
      field<&SkippedSongFile::reason>("reason"),
  });
  return d;
}

// Both members are lists of records, so their elements are written by the SongFileText and
// SkippedSongFile descriptors above.
VANTORA_RECORD(SongFolderImport) {
  static const records::RecordDesc<SongFolderImport> d("SongFolderImport", {
      field<&SongFolderImport::files>("files"),
      field<&SongFolderImport::skipped>("skipped"),
  });
  return d;
}

// sourceUrl is a plain string, so a song without an address carries an empty one rather than null.
VANTORA_RECORD(FetchedSong) {
  static const records::RecordDesc<FetchedSong> d("FetchedSong", {
      field<&FetchedSong::title>("title"),
      field<&FetchedSong::author>("author"),
      field<&FetchedSong::lyrics>("lyrics"),
      field<&FetchedSong::copyright>("copyright"),
      field<&FetchedSong::source_url>("sourceUrl"),
  });
  return d;
}

}  // namespace vantora::songs
