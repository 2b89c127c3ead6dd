// The commands that show the scene: show, svg.
#include <filesystem>

#include "base/printable.h"
#include "base/safe_file.h"
#include "boundary/host.h"
#include "tool/files.h"
#include "tool/session.h"
#include "tool/session_words.h"

namespace bvtool {

using bvhost::Document;
using bvhost::ExpectInt32;
using bvhost::Object;
using bvhost::ScriptError;
using bvhost::Shown;
using bvhost::Tag;
using Args = std::vector<std::string>;

// Asking for the description can run the tag's own code, so the console is flushed next, before
// the title and attributes are written.
void Session::ShowTag(Tag& tag) {
  // The attribute manager draws what the host built last, and has the tag
  // build it again when it changed, was never built or failed last time.
  const bvhost::Description* shown = host_.ShowDescription(tag);
  FlushConsole();
  std::string title =
      tag.tagType().name + " on " + (tag.object() ? bvhost::PrintableName(tag.object()->name()) : "nothing");
  // The number appears only when the object has several tags, and counts from 1 while IndexOf
  // counts from 0: the second tag on Cone is shown as Cone#2.
  if (tag.object() && tag.object()->tags().size() > 1) title += "#" + std::to_string(tag.object()->IndexOf(&tag) + 1);
  out_ << title << "\n";
  ShowAttributes(out_, tag, shown);
}

// Without a word the view is the objects. The lambdas are shared between the single views and
// 'all', so that both print the same.
void Session::DoShow(const Args& a) {
  Document& doc = Current();
  const std::string what = a.empty() ? "objects" : a[0];
  // The limit counts the view's own word: 1 for a view that takes nothing more, 2 for one that may
  // name a tag or an object.
  auto noMore = [&](size_t n) {
    if (a.size() > n) throw ScriptError("too many words for 'show " + what + "'");
  };
  auto everyTag = [&] {
    for (Object* op : doc.objects())
      for (Tag* tag : op->tags()) ShowTag(*tag);
  };
  auto everyTrack = [&] {
    for (Object* op : doc.objects())
      if (!op->tracks().empty()) ShowTracks(out_, *op, doc.fps());
  };
  if (what == "objects") {
    noMore(1);
    ShowObjects(out_, doc);
  } else if (what == "tag" || what == "tags") {
    noMore(2);
    if (a.size() == 2) {
      ShowTag(FindTag(a[1]));
    } else {
      bool any = false;
      for (Object* op : doc.objects()) any = any || !op->tags().empty();
      // An error here, while 'show tracks' only prints a note when there are none and 'show all'
      // passes over both without a word.
      if (!any) throw ScriptError("no object carries a tag: put one on with 'tag <object>'");
      everyTag();
    }
  } else if (what == "tracks") {
    noMore(2);
    if (a.size() == 2) {
      ShowTracks(out_, FindObject(a[1]), doc.fps());
    } else {
      bool any = false;
      for (Object* op : doc.objects()) any = any || !op->tracks().empty();
      if (!any) out_ << "(no object has tracks)\n";
      everyTrack();
    }
  } else if (what == "console") {
    noMore(1);
    for (const std::string& line : host_.console().lines()) out_ << "  " << bvhost::Printable(line) << "\n";
  } else if (what == "timeline") {
    // Nothing to draw is no mistake: the view says so.
    if (a.size() == 1 && !history_.Range(doc)) {
      out_ << "timeline: no frame evaluated yet (play a range with 'play' or 'timeline')\n";
      return;
    }
    const auto range = ShownRange(a, 1);
    ShowTimeline(out_, doc, history_, range.first, range.second, TimelineLook(), TimelineMarks(doc));
  } else if (what == "documents") {
    noMore(1);
    const auto docs = host_.documents();
    // The star marks the current document, found by comparing addresses, and the number printed is
    // the one 'use' accepts.
    for (size_t i = 0; i < docs.size(); ++i)
      out_ << (docs[i] == &doc ? "* " : "  ") << i + 1 << "  " << docs[i]->fps() << " fps, frame "
           << docs[i]->currentFrame() << ", " << docs[i]->objects().size()
           << (docs[i]->objects().size() == 1 ? " object" : " objects") << ", range " << docs[i]->firstFrame() << ".."
           << docs[i]->lastFrame() << "\n";
  } else if (what == "builds") {
    noMore(1);
    for (Object* op : doc.objects())
      for (Tag* tag : op->tags()) {
        std::string name = bvhost::PrintableName(op->name());
        if (op->tags().size() > 1) name += "#" + std::to_string(op->IndexOf(tag) + 1);
        const uint64_t builds = tag->descriptionBuilds();
        out_ << "  " << name << "  " << builds << (builds == 1 ? " build\n" : " builds\n");
      }
  } else if (what == "all") {
    noMore(1);
    ShowObjects(out_, doc);
    everyTag();
    everyTrack();
  } else {
    const std::vector<std::string> views = {"objects",  "tag",       "tracks", "console",
                                            "timeline", "documents", "builds", "all"};
    // what is typed text, so it goes through Shown before being quoted, while DidYouMean compares
    // it as it was typed.
    throw ScriptError("unknown view '" + Shown(what) + "'" + DidYouMean(what, views) + ": expected one of " +
                      Join(views, ", "));
  }
}

void Session::DoSvg(const Args& a) {
  Document& doc = Current();
  // A range named is played, as 'timeline' plays it; without one, the last
  // range played is drawn as it was evaluated, else the document's is played.
  const bool given = a.size() > 1;
  // Read before any playing in this command, so it tells of earlier plays only.
  const bool played = lastPlayed_.count(doc.handleId()) != 0;
  const auto range = ShownRange(a, 1);
  // The folder and the existing file are checked before Play, so a name that cannot be used is
  // refused without playing a range first.
  CheckFolderOf(a[0], "write");
  // As save does: a file is overwritten only when it is of the kind written.
  const std::string over = "will not write the picture over '" + a[0] + "': ";
  switch (KindOf(std::filesystem::u8path(a[0]))) {
    case FileKind::kFolder: throw ScriptError("could not write '" + a[0] + "': it is a folder");
    case FileKind::kScript: throw ScriptError(over + "it is a scene script");
    case FileKind::kScene: throw ScriptError(over + "it is a scene file");
    case FileKind::kEmpty:
    case FileKind::kOther: throw ScriptError(over + "it is not an SVG picture, and svg overwrites only those");
    default: break;
  }
  // Play gets a named range from the words as typed, in their order, while the picture is drawn
  // from `range`. Reading a[2] needs both ends to be there, so ShownRange has to come first.
  if (given || !played)
    Play(given ? ExpectInt32(a[1], "<from>") : range.first, given ? ExpectInt32(a[2], "<to>") : range.second);
  // The picture takes the listed frames whether or not a tag repeats, unlike the text timeline,
  // and is titled by the scene's file name where there is one.
  const SvgPicture svg = TimelineSvg(doc, history_, range.first, range.second, ListedFrames(doc), SceneTitle(doc));
  std::string why;
  bvhost::FileWriteOptions options;
  // The space allowed is asked of the host's faults just before the write, so it reflects their
  // state after the range was played.
  options.spaceLeft = host_.faults().SpaceLeft();
  if (!bvhost::WriteFileWhole(std::filesystem::u8path(a[0]), svg.text, &why, options))
    throw ScriptError("could not write '" + a[0] + "': " + why + " (no file was changed)");
  // Quiet drops only this report; the picture has been written by now.
  if (style_.quiet) return;
  out_ << "wrote the timeline " << range.first << ".." << range.second << " to " << a[0] << " (" << svg.width << " by "
       << svg.height << " pixels)\n";
}

}  // namespace bvtool
