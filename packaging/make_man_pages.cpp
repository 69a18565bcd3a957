// make-man-pages OUTDIR VERSION: writes the manual pages of the installed
// programs into OUTDIR. The option lists come from the option table itself, so
// the pages say what `--help` says.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "settings/command_line.h"
#include "settings/settings.h"
#include "settings/option_table.h"

namespace {

using quorin::ArgInfo;

// Text for roff: backslashes and hyphens escaped, a line never starting with a
// control character, and a break point after each slash so that a long list of
// words joined by slashes can wrap.
std::string roff(std::string_view text) {
  // Escapes go into a separate string, so the backslashes added here are not escaped again:
  // "a-b/c" becomes "a\-b/\:c".
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      // A bare hyphen may be typeset as a typographic one, which breaks an option copied from the
      // page; the escaped form stays a minus sign.
      out += "\\-";
    } else if (c == '/') {
      // The break point has no width and shows no hyphen when a line breaks there, so the words
      // stay exact.
      out += "/\\:";
    } else {
      out += c;
    }
  }
  // A leading dot or apostrophe would make roff read the line as a request and drop the text. The
  // zero-width \& in front prevents that: ".5" becomes "\&.5". Only the first character is
  // examined, so the text is expected to be a single line. Where the result lands in the middle of
  // a line, the prefix prints nothing and does no harm.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

std::string option_entry(const ArgInfo& info) {
  std::ostringstream o;
  o << ".TP\n"
    << ".BI \\-\\-" << roff(info.name) << " \" " << roff(quorin::metavar(info.name)) << "\"\n"
    << roff(info.help) << " (default: " << roff(info.default_text) << ")\n";
  if (const std::string_view note = quorin::arg_note(info.name); !note.empty()) o << ".br\n" << roff(note) << "\n";
  return o.str();
}

std::string option_list(bool with_version) {
  std::string out = ".TP\n.BR \\-h \", \" \\-\\-help\nshow this help message and exit\n";
  if (with_version) out += ".TP\n.B \\-\\-version\nshow the program's version and exit\n";
  for (const ArgInfo& info : quorin::arg_info()) out += option_entry(info);
  out += ".TP\n.BI \\-\\-profile \" NAME\"\n" + roff(quorin::kProfileHelp) + "\n";
  return out;
}

// Writes the title line and the NAME section. The name is escaped here, but version and summary
// are inserted as given, so a summary with a backslash or hyphen has to be written as roff
// already.
std::string header(std::string_view name, std::string_view version, std::string_view summary) {
  std::string upper(name);
  // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
  // first. The upper-case copy serves the title alone: quorin-replay is titled QUORIN\-REPLAY and
  // keeps its lower case under NAME.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::ostringstream o;
  // The empty third argument is the date; leaving it blank keeps the output dependent on the
  // version and the texts alone. The .nh request turns off hyphenation, so a long option name is
  // not split with a misleading hyphen. Manual page indexers look for the "name \- summary" form
  // in the NAME section.
  o << ".TH " << roff(upper) << " 1 \"\" \"Quorin " << version << "\" \"User Commands\"\n"
    << ".nh\n"
    << ".SH NAME\n"
    << roff(name) << " \\- " << summary << "\n";
  return o.str();
}

// A manual page: the header and NAME section from `name` and `summary`, then
// `body`; where `options_after` is set, the option list of --help and that text
// follow; a SEE ALSO section lists `see_also`.
struct Page {
  // File name inside the output folder, including the section suffix.
  const char* file;
  const char* name;
  const char* summary;
  // Ready roff source, copied without escaping. It must end in a newline, because a request
  // follows it. An owned string, since some bodies are joined from two pieces at run time.
  std::string body;
  // Empty means the page gets no option list. A present but empty string would still add the list,
  // with nothing after it.
  std::optional<std::string> options_after;
  // Plain command names without section or escapes; page_text adds both.
  std::vector<const char*> see_also;
};

// The option of the face tools that names the models' folder.
constexpr std::string_view kModelsOption = R"(.TP
.BI \-\-models " DIR"
read the face models from \fIDIR\fR
)";

std::string page_text(const Page& page, std::string_view version) {
  std::string out = header(page.name, version, page.summary) + page.body;
  // Only quorin itself answers --version.
  if (page.options_after) out += option_list(std::string_view(page.name) == "quorin") + *page.options_after;
  out += ".SH SEE ALSO\n";
  for (std::size_t i = 0; i < page.see_also.size(); ++i)
    out += ".BR " + roff(page.see_also[i]) + " (1)" + (i + 1 < page.see_also.size() ? ",\n" : "\n");
  return out;
}

std::vector<Page> pages() {
  return {
      {"quorin.1", "quorin", "move the pointer with the head, click with a wink",
       R"(.SH SYNOPSIS
.B quorin
[\fB\-h\fR] [\fB\-\-\fIoption value\fR]...
.SH DESCRIPTION
.B quorin
is a hands\-free pointer controller: a webcam watches the face, the head's
offset from its pose at start sets the pointer's speed, a wink of the left eye
holds the left mouse button and a wink of the right eye the right one for as
long as the eye stays closed, and a lip pucker switches a scroll mode on and off.
Small coloured squares beside the pointer confirm each gesture.
.PP
The program has no main window. A red icon in the system tray is the way out:
a click on it asks twice whether to exit. Where the desktop has no system tray,
the same red icon is shown as a small window in the top\-right corner of the
screen.
.PP
When the camera cannot be used (none plugged in, in use by another program, no
permission, not a camera), a message in the middle of the screen says so in
place of \fBReady\fR, and one line on standard error names the device and the
cause. Quorin looks for the camera every second and starts as soon as it can
use it; a camera unplugged while Quorin runs is waited for the same way.
.B quorin\-check
says what else Quorin needs and lacks.
.PP
A value given on the command line is stored in the settings file and stays in
force for later starts until another value is given.
.SH OPTIONS
Each option takes one value, as \fB\-\-fps 25\fR or \fB\-\-fps=25\fR. Only the
first form is stored for later starts. Truth values are true for
\fBtrue\fR, \fBt\fR, \fByes\fR, \fBy\fR or \fB1\fR (in any case) and false
for anything else.
)",
       R"(.SH FILES
.TP
.I ~/.config/lumivex/config.conf
The settings file: the values given on the command line or set in the
settings window, section
.BR [General] ;
the other profiles in sections
.BR "[Profile NAME]" ,
and the one in use in section
.BR [Profiles] ;
and in section
.B [Calibration]
the user's own levels that the adaptive gesture mode starts from (the keys
\fBrighteyeopen\fR, \fBrighteyeclosed\fR, \fBlefteyeopen\fR,
\fBlefteyeclosed\fR, \fBmouthwidth\fR, \fBmouthheight\fR,
\fBmouthopening\fR, \fBpuckerwidth\fR, \fBpuckerheight\fR; decimal numbers
with a point; see the user guide). A stored value that is not valid is
reported at start and not used.
.TP
.I /usr/share/quorin/
The face models, the font of the feedback squares, their licences and the
tray icon.
.TP
.I /usr/share/doc/quorin/user\-guide.md
The user guide.
.SH ENVIRONMENT
.TP
.B XDG_SESSION_TYPE
On a \fBwayland\fR session the pointer is moved through a virtual device made
with
.IR /dev/uinput .
No user gets write access to that device: the package's udev rule gives it to
the system group \fBquorin\-uinput\fR, which has no members, and the only
program that opens it is Quorin's set\-group\-ID pointer helper
.IR /usr/libexec/quorin/quorin\-pointer ,
which Quorin starts and which serves only the user of the active local session
at the seat. A message at start names the fix where the device or the helper
is missing.
.SH EXIT STATUS
0 after an exit confirmed through the tray icon, after \fB\-\-help\fR or
\fB\-\-version\fR, and after a second start on a display where Quorin already
runs (that one opens its settings window); 2 for
an error on the command line; 1 for an error at start.
)",
       {"quorin-check", "quorin-autostart", "quorin-replay", "quorin-landmarks", "quorin-bench"}},
      {"quorin-replay.1", "quorin-replay", "run Quorin's processing on a video file",
       R"(.SH SYNOPSIS
.B quorin\-replay
.I VIDEO
[\fB\-\-realtime\fR] [\fB\-\-dry\-run\fR] [\fB\-\-trace\fR] [\fB\-\-pause\-at\fR \fIFRAME\fR] [\fIquorin options\fR]...
.SH DESCRIPTION
.B quorin\-replay
runs Quorin's start\-up and processing on a video instead of the camera and
prints every pointer move, gesture action, button press and release, scroll
request, feedback request, status note and change of the pause state with its
frame number, then a
.B summary:
line. Stored options are not used and nothing is stored: a replay depends on
its command line alone. Attach its output to a bug report.
.SH OPTIONS
.TP
.B \-\-realtime
pace the frames at the video's frame rate
.TP
.B \-\-dry\-run
record the pointer on a virtual 1920 \(mu 1080 screen instead of moving the
real one; no display is needed
.TP
.B \-\-trace
also print the eye and mouth signals of every processed frame, and with
\fB\-\-dwellClick\fR every change of the dwell machine's state with the event
that moved it
.TP
.BI \-\-pause\-at " FRAME"
pause at frame \fIFRAME\fR (0 is the first) as the tray menu's Pause does;
with \fB\-\-enableKiss false\fR the pause then ends only with both eyes closed
for 2 seconds
.PP
Quorin's own options:
)",
       R"(.PP
With \fB\-\-view 2\fR the preview window shows the video with its overlay;
\fBq\fR typed into it ends the replay.
)",
       {"quorin"}},
      {"quorin-landmarks.1", "quorin-landmarks", "print the face engine's landmarks as JSON",
       std::string(R"(.SH SYNOPSIS
.B quorin\-landmarks
[\fB\-\-static\fR] [\fB\-\-models\fR \fIDIR\fR] \fIIMAGE\fR... | \fIVIDEO\fR
.SH DESCRIPTION
Writes the face engine's 478 landmarks of each image or video frame as JSON,
one frame per line: its size, the SHA\-256 of its RGB pixels, and the landmarks
or \fBnull\fR.
.SH OPTIONS
.TP
.B \-\-static
detect the face on every frame instead of tracking it
)") + std::string(kModelsOption),
       std::nullopt,
       {"quorin", "quorin-bench"}},
      {"quorin-bench.1", "quorin-bench", "time the face engine on one core",
       std::string(R"(.SH SYNOPSIS
.B quorin\-bench
[\fB\-\-runs\fR \fIN\fR] [\fB\-\-frames\fR \fIN\fR] [\fB\-\-models\fR \fIDIR\fR] \fIVIDEO\fR|\fIIMAGE\fR
.SH DESCRIPTION
Times face detection, landmark inference and a whole tracking frame (median,
minimum, maximum) and ends with a line
.BR "bench: detection_ms=... landmarks_ms=... frame_ms=..." .
.SH OPTIONS
.TP
.BI \-\-runs " N"
timed runs of each step (default 300)
.TP
.BI \-\-frames " N"
video frames to use (default 150)
)") + std::string(kModelsOption),
       std::nullopt,
       {"quorin", "quorin-landmarks"}},
      {"quorin-check.1", "quorin-check", "check what Quorin needs on this machine",
       R"(.SH SYNOPSIS
.B quorin\-check
[\fB\-h\fR] [\fB\-\-\fIoption value\fR]...
.SH DESCRIPTION
.B quorin\-check
checks, in about half a minute and without changing anything, what Quorin
needs, and prints one line per check: its name, then
.B OK
when it works,
.B NOTE
when it works but is worth knowing,
.B FAIL
when Quorin cannot work so, or
.B \-\-
when it could not be checked because an earlier check failed; each NOTE and
FAIL line ends with what to do about it. The checks:
.TP
.B display
an X11 or Wayland display to show on.
.TP
.B pointer
pointer injection: XTest on X11 sessions, write access to
.I /dev/uinput
on Wayland sessions (the uinput module and the package's udev rule).
.TP
.B tray
a system tray for Quorin's icon (without one, Quorin shows the icon in a small
window instead).
.TP
.B settings
the settings file: readable, writable, every stored value valid.
.TP
.B files
the face models and the font, present and with their SHA\-256.
.TP
.B camera
the camera opens, and the format, size and frame rate it actually delivers,
and how bright its picture is.
.TP
.B face
a face in front of the camera: in how many pictures it was found, its
landmarks, and how wide it is in the picture.
.PP
It is safe to run while Quorin runs, except that a camera Quorin holds is
reported as in use.
.SH OPTIONS
Quorin's own options, for example \fB\-\-webcamid 1\fR to check another camera.
An option not given takes the value stored in Quorin's settings file; the file
is only read, never written.
)",
       R"(.SH EXIT STATUS
0 when everything Quorin needs works (OK and NOTE lines only); 1 when a check
failed; 2 for an error on the command line.
.SH ENVIRONMENT
.TP
.B QUORIN_DEV_DIR
the folder of the camera device nodes, instead of
.IR /dev .
)",
       {"quorin"}},
      {"quorin-autostart.1", "quorin-autostart", "start Quorin at login, or stop doing so",
       R"(.SH SYNOPSIS
.B quorin\-autostart
.BR on | off | status
.SH DESCRIPTION
.TP
.B on
puts the entry
.I quorin.desktop
into the user's autostart folder,
.IR $XDG_CONFIG_HOME/autostart ,
by default
.IR ~/.config/autostart ,
so that the desktop starts Quorin at every login. Quorin then starts with the
options stored in its settings file.
.TP
.B off
removes that entry.
.TP
.B status
says whether the entry is there.
.PP
Nothing is changed for other users.
.SH EXIT STATUS
0 on success, and for \fBstatus\fR when Quorin starts at login; 1 for
\fBstatus\fR when it does not; 2 for a wrong command line or a file that
cannot be written.
)",
       std::nullopt,
       {"quorin"}},
  };
}

}  // namespace

// Returns 2 for a wrong command line and 1 when a page cannot be written, so a build step can stop
// on either. Pages written before a failure stay in place.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: make-man-pages OUTDIR VERSION\n";
    return 2;
  }
  const std::string dir = argv[1];
  const std::string version = argv[2];
  for (const Page& page : pages()) {
    const std::string path = dir + "/" + page.file;
    // The folder must exist, as opening a stream does not create it. A failed open is not tested
    // here: writes to the failed stream do nothing, and the test after the output catches it.
    // Binary mode keeps line ends as they are, and truncation replaces an older page completely.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << page_text(page, version);
    // Flushing before the test brings out errors still hidden in the buffer, such as a full disk.
    // The destructor would also flush, but could not report a failure.
    if (!out.flush()) {
      std::cerr << "make-man-pages: cannot write " << path << "\n";
      return 1;
    }
  }
  return 0;
}
