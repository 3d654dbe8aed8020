#pragma once

#include <juce_core/juce_core.h>

#include <dirent.h>
#include <set>
#include <sys/types.h>
#include <unistd.h>

namespace mg::test
{

/** The sockets a process listens on, read from /proc: TCP (v4 and v6) in the
    LISTEN state and Unix stream sockets that accept connections, each
    counted only when one of the process's own descriptors holds it. Every
    entry reads "<table> <local address>", for a failure message. */
inline juce::StringArray listeningSocketsOf (pid_t pid)
{
    const auto proc = "/proc/" + juce::String ((int) pid);

    std::set<juce::String> ours; // inode numbers of the process's sockets
    const auto fdFolder = proc + "/fd";
    if (auto* folder = opendir (fdFolder.toRawUTF8()))
    {
        // A descriptor's link to a socket reads "socket:[inode]".
        while (auto* entry = readdir (folder))
        {
            char target[256] {};
            const auto link = fdFolder + "/" + juce::String (entry->d_name);
            const auto n = readlink (link.toRawUTF8(), target, sizeof (target) - 1);
            const juce::String text (target, (size_t) std::max<ssize_t> (n, 0));
            if (text.startsWith ("socket:["))
                ours.insert (text.fromFirstOccurrenceOf ("[", false, false).upToFirstOccurrenceOf ("]", false, false));
        }
        closedir (folder);
    }

    juce::StringArray listening;
    for (const auto* table : { "tcp", "tcp6" })
        for (const auto& line : juce::StringArray::fromLines (juce::File (proc + "/net/" + table).loadFileAsString()))
        {
            // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
            auto fields = juce::StringArray::fromTokens (line, " ", "");
            fields.removeEmptyStrings();
            if (fields.size() > 9 && fields[3] == "0A" && ours.count (fields[9]) > 0)
                listening.add (juce::String (table) + " " + fields[1]);
        }
    for (const auto& line : juce::StringArray::fromLines (juce::File (proc + "/net/unix").loadFileAsString()))
    {
        // Num RefCount Protocol Flags Type St Inode Path; flag 00010000 is a socket that accepts.
        auto fields = juce::StringArray::fromTokens (line, " ", "");
        fields.removeEmptyStrings();
        if (fields.size() > 6 && (fields[3].getHexValue32() & 0x10000) != 0 && ours.count (fields[6]) > 0)
            listening.add ("unix " + (fields.size() > 7 ? fields[7] : juce::String ("(unnamed)")));
    }
    return listening;
}

} // namespace mg::test
