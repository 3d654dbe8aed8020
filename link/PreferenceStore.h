#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <initializer_list>
#include <optional>
#include <utility>

namespace mg
{

/** A per-user preference domain shared by every process of the user.

    The domain is one small XML file, "<domain>.xml", in the folder "mossgate"
    of the user's configuration folder ($XDG_CONFIG_HOME, else ~/.config).
    Values are written by the framework's PropertiesFile as text.

    synchronise() re-reads the file, so a lookup always sees what other
    processes wrote before it. A write takes an inter-process lock (a lock file
    beside the domain file), re-reads the file, merges its keys in and replaces
    the file with a flushed temporary file by a rename, so a reader never sees a
    half-written file and concurrent writers never lose each other's keys.
    Reading needs no lock: the rename swaps whole files.

    The path is resolved when the store is made, so a store made after
    XDG_CONFIG_HOME changes follows the change (the tests rely on this).
*/
class PreferenceStore
{
public:
    explicit PreferenceStore (const juce::String& domainName);

    /** $XDG_CONFIG_HOME when it is set to an absolute path, else ~/.config. */
    static juce::File userConfigFolder();

    /** The folder that holds the domain files; created with user-only permissions. */
    static juce::File storeFolder();

    const juce::File& getFile() const noexcept { return file; }
    const juce::File& getLockFile() const noexcept { return lockFile; }

    /** Re-reads the domain from disk. A missing file reads as an empty domain;
        an unreadable one also leaves the domain empty and returns false. */
    bool synchronise();

    /** The key's value as last synchronised, if it is present, a number and a
        32-bit integer without loss. */
    std::optional<juce::int32> getInt (const juce::String& key) const;

    /** Writes the keys in one durable, atomic replacement of the file, merged
        with whatever the file holds at that moment. Returns false if the
        folder, the lock or the file could not be had; nothing is then written. */
    bool setInts (std::initializer_list<std::pair<juce::String, juce::int32>> entries);

    /** A stored text as a 32-bit integer: an integer or a decimal number of
        integral value, surrounding white space allowed, within 32 bits. */
    static std::optional<juce::int32> parseInt32 (const juce::String& text);

    /** How long a write waits for another process to finish its own. */
    static constexpr int lockTimeoutMs = 500;

private:
    static bool createPrivateFolder (const juce::File& folder);

    juce::File file, lockFile;
    juce::StringPairArray values;
};

} // namespace mg
