/*
 * Builds the --help text and the manual page from one declaration of the options, so the two
 * cannot disagree. Both entry points create a Declared, whose CLI::App holds every option, and
 * walk the groups general, assisted and steps in that order, then the parameter table, then the
 * fixed texts in this namespace. usage() writes plain text wrapped to 78 columns, with backticks
 * removed by plain(). manualPage() passes the same texts through troff(), where backticks mark
 * bold words. Only the manual page shows the examples.
 */
#include "tools/RenderCommandLine.h"
#include "tools/RenderOptionsDeclaration.h"

#include "base/Text.h"
#include "dsp/ParameterTable.h"

// --help and the manual page quellor-render(1), both from the one declaration
// of the options, around the same texts.
namespace mg::render
{
namespace
{
    using namespace commandline;

    // In --help the first synopsis follows "usage: " and the others are indented by 7 spaces to
    // line up under it; the manual page separates them with .br.
    const char* const synopses[] = {
        "[options] [--] INPUT OUTPUT",
        "--assist [options] --album OUTDIR [--] TRACK...",
        "[options] --analyse TRACK ANALYSIS | --plan PLAN ANALYSIS... | --apply PLAN TRACK OUTPUT | --correct PLAN PLAN2 RESULT...",
    };

    // The first paragraph is the one --help prints straight after the synopses; the others come
    // under "How it works". The manual page prints all of them in order.
    const char* const description[] = {
        "Renders an audio file (WAV, AIFF or FLAC, mono or stereo) through the same processor the Quellor plug-in runs "
        "(input trim, clipper, true-peak limiter, output trim, dither) and prints the output's integrated loudness, loudness "
        "range, true peak, overs and gain reduction. The output has the input's sample rate and length, lined up sample for sample.",
        "Every check that needs no audio (the output's format and depth, its folder, the free space, that it is not one of the "
        "inputs however it is linked) is made before anything is read. The output is written beside its target and moved into "
        "place only when complete, so a failure, or a signal (Ctrl+C, a closed terminal or SSH session, kill, a closed pipe on "
        "standard output), leaves the target as it was and nothing half-written.",
        "A file whose audio stops before its header says (cut short, damaged) is an error that says how much is there; a WAV "
        "written to a pipe (data size 0xFFFFFFFF) is read to the end of the file. Samples that are not numbers (NaN, infinite) "
        "are rendered as silence, with a warning that counts them; a file with samples beyond +600 dBFS (1e30, far past any "
        "audio) is refused, as the chain cannot process them. File names are taken as the file system's bytes (they need not be "
        "UTF-8); messages show bytes that are not UTF-8 as \\xHH. After `--`, every argument is a file, so a file may be called -x.wav.",
        "Whole-file ASSIST streams through the file twice (the raw level, then the programme after input gain and clipper at the "
        "live oversampling factor) and keeps only each 0.67 ms block's highest detected peak and K-weighted energy, 13.5 to "
        "19 kB per second of programme (at most 68 MB for an hour), never the audio itself. The limiter's ceiling is never raised.",
    };

    // Printed only at the head of the steps group, before its options, in both outputs.
    const char* const stepsIntro = "The steps of `--album` as commands, for a batch system that runs them on many machines "
                                   "(scripts/catalogue submits them to Slurm); the masters are byte for byte those of `--album` "
                                   "with the same options, which every step must be given. Every file records the settings, its "
                                   "format's version, a checksum and what it was made from; one that does not match is refused "
                                   "with the reason. A step whose file is already there and valid does nothing, so steps can run again.";

    // Only manualPage() prints these; usage() has no examples section.
    const std::pair<const char*, const char*> examples[] = {
        { "Master a file for streaming, hearing all of it:", "quellor-render --assist --target streaming mix.wav master.wav" },
        { "Master an album for CD into masters/:", "quellor-render --assist --target cd --album masters/ 01.wav 02.wav 03.wav" },
        { "Propose from eight bars at 128 bpm starting 60 s in, as the plug-in would:",
          "quellor-render --assist --tempo 128 --listen-from 60 mix.wav master.wav" },
    };

    // usage() starts this at column 13, the width of "Exit status: ", and wraps later lines to
    // column 0.
    const char* const exitStatus = "0 when done; 1 when the render failed (the reason on standard error); 2 when the command line was "
                                   "not understood; 128 + the signal's number when a signal stopped it (130 for Ctrl+C, 143 for kill, "
                                   "141 when the reader of standard output went away).";

    const char* const parametersIntro = "What `--set ID=VALUE` takes, in each parameter's own unit; the default is the plug-in's. "
                                        "A switch takes on, off, true, false, 1 or 0. A choice takes its name in any case, its "
                                        "number from 0, the start of its name (three letters or more, as the editor's `TRANS`, "
                                        "`PUNCH`), or a depth without \"-bit\" (`dither=16`).";

    /** Each parameter as the help lists it: its identifier, and what it takes and its default. */
    std::vector<std::pair<juce::String, juce::String>> parameterLines()
    {
        // One line per parameterTable row, in table order. The text joins the name, the range and
        // the default, e.g. a floating parameter from 0 to 10 in ms with default 5 gives "NAME: 0
        // to 10 ms; default 5 ms".
        std::vector<std::pair<juce::String, juce::String>> lines;
        for (const auto& p : parameterTable)
            lines.emplace_back (textOf (p.id), textOf (p.name) + ": " + describeRange (p) + "; default " + describeDefault (p));
        return lines;
    }

    /** The options of one section, as declared. */
    std::vector<const CLI::Option*> optionsOf (const CLI::App& app, const char* group)
    {
        // Positional arguments (the file lists) are left out, so only options the user types
        // appear. The declaration order of the app is kept.
        std::vector<const CLI::Option*> found;
        for (const auto* o : app.get_options())
            if (o->get_group() == group && o->nonpositional())
                found.push_back (o);
        return found;
    }

    /** An option as its users type it: the long name, and its value. */
    juce::String shape (const CLI::Option& o)
    {
        // Uses the first long name with "--", else the first short name with "-". The type name,
        // when there is one, follows after a space.
        const auto name = o.get_lnames().empty() ? "-" + o.get_snames().front() : "--" + o.get_lnames().front();
        return juce::String (name) + (o.get_type_name().empty() ? "" : " " + juce::String (o.get_type_name()));
    }

    // Backticks mark literal words; plain text cannot show bold, so they are dropped.
    juce::String plain (const juce::String& s) { return s.removeCharacters ("`"); }

    /** Words wrapped to `width` columns, every line after the first indented by `indent`. */
    juce::String wrapped (const juce::String& s, int first, int indent, int width = 78)
    {
        // `first` is the column where s begins on a line that already holds other text, so the
        // first line is measured from there. Each later word is preceded by one space.
        juce::String out;
        auto column = first;
        for (const auto& word : juce::StringArray::fromTokens (s, " ", ""))
        {
            // Wraps only when the word would pass `width`. The check column > indent keeps a word
            // longer than the whole line from leaving an empty line; such a word overflows
            // instead. With first = indent = 19, a 10-letter word at column 70 needs 70 + 1 + 10 =
            // 81 > 78, so it starts a new line at column 19.
            if (column > indent && column + 1 + word.length() > width)
            {
                out << "\n"
                    << juce::String::repeatedString (" ", indent);
                column = indent;
            }
            else if (column > first || out.isNotEmpty())
            {
                out << " ";
                ++column;
            }
            out << word;
            column += word.length();
        }
        return out;
    }

    /** "  NAME             text", wrapped, as --help lists options and parameters. */
    juce::String entry (const juce::String& name, const juce::String& text)
    {
        // With the two-space prefix, a name of up to 15 characters reaches at most column 17 and
        // is padded so the text starts at column 19, leaving a gap of at least two spaces. A
        // 16-character name reaches column 18, so its text moves to the next line at column 19.
        juce::String s = "  " + name;
        auto column = s.length();
        if (column > 17)
            s << "\n"
              << juce::String::repeatedString (" ", 19);
        else
            s << juce::String::repeatedString (" ", 19 - column);
        return s + wrapped (plain (text), 19, 19) + "\n";
    }

    /** man's markup for text: hyphens and backslashes escaped, `literal` words bold. */
    juce::String troff (const juce::String& s)
    {
        // Each backtick switches between bold and roman. A hyphen becomes \- so option names print
        // as plain hyphens, and a backslash becomes \e so the text's \xHH prints as written.
        juce::String out;
        bool bold = false;
        for (auto c : s)
        {
            if (c == '`')
            {
                out << (bold ? "\\fR" : "\\fB");
                bold = ! bold;
            }
            else if (c == '-')
                out << "\\-";
            else if (c == '\\')
                out << "\\e";
            else
                out << juce::String::charToString (c);
        }
        return out;
    }

    /** A paragraph that does not start a line with the control characters . or '. */
    juce::String troffParagraph (const juce::String& s)
    {
        // man reads a line beginning with . or ' as a request; the zero-width \& in front keeps it
        // as text. The newline makes sure the next request starts on its own line.
        const auto t = troff (s);
        return (t.startsWithChar ('.') || t.startsWithChar ('\'') ? "\\&" : "") + t + "\n";
    }

    // options and files exist only for declare to be given; only the app's list of options is
    // read. Members are destroyed in reverse order, so app goes before the storage it was declared
    // with.
    struct Declared
    {
        RenderOptions options;
        std::vector<std::string> files;
        CLI::App app { "", "quellor-render" };
        Declared() { commandline::declare (app, options, files); }
    };
}

juce::String usage()
{
    const Declared declared;
    juce::String s;
    for (size_t i = 0; i < std::size (synopses); ++i)
        s << (i == 0 ? "usage: " : "       ") << wrapped ("quellor-render " + juce::String (synopses[i]), 7, 22) << "\n";
    // What it does in a paragraph, then what a user types; how it works after.
    s << "\n"
      << wrapped (plain (description[0]), 0, 0) << "\n";
    // Each group's heading is its name with the first character in upper case. steps is compared
    // by pointer, which works because the loop runs over the same constants.
    for (const auto* group : { general, assisted, steps })
    {
        s << "\n"
          << juce::String (group).substring (0, 1).toUpperCase() + juce::String (group).substring (1) << ":\n";
        if (group == steps)
            s << wrapped (plain (stepsIntro), 0, 0) << "\n";
        for (const auto* o : optionsOf (declared.app, group))
            s << entry (shape (*o), o->get_description());
    }
    s << "\nParameters (--set ID=VALUE):\n"
      << wrapped (plain (parametersIntro), 0, 0) << "\n";
    for (const auto& [id, text] : parameterLines())
        s << entry (id, text);
    s << "\nHow it works:\n";
    // A blank line goes between these paragraphs but not before the first, which follows the
    // heading directly.
    for (size_t i = 1; i < std::size (description); ++i)
        s << (i == 1 ? "" : "\n") << wrapped (plain (description[i]), 0, 0) << "\n";
    s << "\nExit status: " << wrapped (exitStatus, 13, 0) << "\n";
    return s;
}

juce::String manualPage()
{
    const Declared declared;
    juce::String s;
    // The date field of .TH is left empty.
    s << ".TH QUELLOR-RENDER 1 \"\" \"Quellor\" \"User Commands\"\n"
      << ".SH NAME\nquellor-render \\- render and master audio files through the Quellor clipper and true-peak limiter\n"
      << ".SH SYNOPSIS\n";
    // .br keeps each synopsis on its own line without the space a new paragraph would add.
    for (size_t i = 0; i < std::size (synopses); ++i)
        s << (i == 0 ? "" : ".br\n") << ".B quellor-render\n"
          << troffParagraph (synopses[i]);
    s << ".SH DESCRIPTION\n";
    for (size_t i = 0; i < std::size (description); ++i)
        s << (i == 0 ? "" : ".PP\n") << troffParagraph (description[i]);
    for (const auto* group : { general, assisted, steps })
    {
        // The general options become the OPTIONS section; the other groups become subsections
        // under it, with capitalised names.
        s << (group == general ? ".SH OPTIONS\n" : ".SS " + troff (juce::String (group).substring (0, 1).toUpperCase() + juce::String (group).substring (1)) + "\n");
        if (group == steps)
            s << troffParagraph (stepsIntro);
        // .TP makes a tagged paragraph: the option's form in bold, then its description indented
        // beneath it.
        for (const auto* o : optionsOf (declared.app, group))
            s << ".TP\n.B " << troff (shape (*o)) << "\n"
              << troffParagraph (o->get_description());
    }
    s << ".SS Parameters\n"
      << troffParagraph (parametersIntro);
    for (const auto& [id, text] : parameterLines())
        s << ".TP\n.B " << troff (id) << "\n"
          << troffParagraph (text);
    s << ".SH EXAMPLES\n";
    // Each command is set in an indented block (.RS/.RE) under its description.
    for (const auto& [what, command] : examples)
        s << troffParagraph (what) << ".PP\n.RS\n"
          << troffParagraph (command) << ".RE\n.PP\n";
    s << ".SH EXIT STATUS\n"
      << troffParagraph (exitStatus)
      << ".SH SEE ALSO\nThe Quellor User Manual, chapter \"Rendering files\".\n";
    return s;
}

} // namespace mg::render
