#include "link/PreferenceStore.h"

#include "base/UntrustedText.h"
#include "link/XdgFolders.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mg
{

namespace
{
    /** fcntl locks do not exclude threads of one process from each other, so
        the writers of this process also queue here. */
    std::mutex& writerMutex()
    {
        static std::mutex mutex;
        return mutex;
    }

    juce::PropertiesFile::Options fileOptions (juce::InterProcessLock* lock)
    {
        juce::PropertiesFile::Options o;
        o.storageFormat = juce::PropertiesFile::storeAsXML;
        o.millisecondsBeforeSaving = -1; // only explicit saves, never a late one from a timer
        o.ignoreCaseOfKeyNames = false;
        o.processLock = lock;
        return o;
    }

    /** The domain is a handful of keys; anything bigger or deeper than this is
        not one of ours and is treated as absent. */
    constexpr untrusted::XmlLimits domainLimits { 64u << 10, 4, 1024, 8 };

    /** The domain file's elements, or nullptr when it is unreadable, over the
        limits or not a properties document. */
    std::unique_ptr<juce::XmlElement> readDomain (const juce::File& file)
    {
        juce::MemoryBlock data;
        if (untrusted::readFileWithin (file, domainLimits.maxBytes, data))
            return {};
        const std::string_view text (static_cast<const char*> (data.getData()), data.getSize());
        if (untrusted::checkXml (text, domainLimits))
            return {};
        auto xml = juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size()));
        if (xml == nullptr || ! xml->hasTagName ("PROPERTIES"))
            return {};
        return xml;
    }

    /** Makes the directory entry itself durable after a rename into it. */
    void syncFolder (const juce::File& folder)
    {
        const auto fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY);
        if (fd >= 0)
        {
            ::fsync (fd);
            ::close (fd);
        }
    }
}

PreferenceStore::PreferenceStore (const juce::String& domainName)
    : file (storeFolder().getChildFile (domainName + ".xml")),
      lockFile (storeFolder().getChildFile ("." + domainName + ".lock")),
      values (false)
{
}

juce::File PreferenceStore::userConfigFolder()
{
    return XdgFolders::userFolder ("XDG_CONFIG_HOME", ".config");
}

juce::File PreferenceStore::storeFolder()
{
    return userConfigFolder().getChildFile ("mossgate");
}

bool PreferenceStore::createPrivateFolder (const juce::File& folder)
{
    if (folder.isDirectory())
        return true;

    const auto parent = folder.getParentDirectory();
    if (parent != folder && ! createPrivateFolder (parent))
        return false;

    if (::mkdir (folder.getFullPathName().toRawUTF8(), S_IRWXU) == 0)
        return true;

    return errno == EEXIST && folder.isDirectory(); // another process was quicker
}

//==============================================================================
bool PreferenceStore::synchronise()
{
    values.clear();

    if (! file.existsAsFile())
        return ! file.exists();

    // Read like the framework's properties file, but only within the limits.
    const auto xml = readDomain (file);
    if (xml == nullptr)
        return false;
    for (auto* entry : xml->getChildWithTagNameIterator ("VALUE"))
        if (const auto name = entry->getStringAttribute ("name"); name.isNotEmpty())
            values.set (name, entry->getStringAttribute ("val"));
    return true;
}

std::optional<juce::int32> PreferenceStore::getInt (const juce::String& key) const
{
    if (! values.containsKey (key))
        return {};

    return parseInt32 (values[key]);
}

bool PreferenceStore::setInts (std::initializer_list<std::pair<juce::String, juce::int32>> entries)
{
    const std::scoped_lock inProcess (writerMutex());

    if (! createPrivateFolder (file.getParentDirectory()))
        return false;

    // The framework's lock reports success when it cannot open its lock file,
    // so make sure that file is usable first.
    // A lock file that is a symlink is refused, so nothing appears at its target.
    {
        const auto fd = ::open (lockFile.getFullPathName().toRawUTF8(),
                                O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (fd < 0)
            return false;
        ::close (fd);
    }
    if (! lockFile.hasWriteAccess())
        return false;

    juce::InterProcessLock lock (lockFile.getFullPathName());
    if (! lock.enter (lockTimeoutMs))
        return false;

    bool saved = false;
    {
        // Re-read under the lock, so keys that others wrote meanwhile are kept.
        // A file over the limits is replaced: the framework's reader would
        // choke on it. Removing the entry (not writing through it) also keeps
        // a symlink's target untouched, as the rename below does.
        if (file.existsAsFile() && readDomain (file) == nullptr)
            ::unlink (file.getFullPathName().toRawUTF8());
        juce::PropertiesFile props (file, fileOptions (&lock));

        for (const auto& [key, value] : entries)
            props.setValue (key, juce::String (value));

        saved = props.save();
        props.setNeedsToBeSaved (false); // no second attempt from the destructor
    }

    if (saved)
        syncFolder (file.getParentDirectory());

    lock.exit();
    return saved;
}

//==============================================================================
std::optional<juce::int32> PreferenceStore::parseInt32 (const juce::String& text)
{
    const auto trimmed = text.trim();
    const auto* begin = trimmed.toRawUTF8();
    const auto* end = begin + trimmed.getNumBytesAsUTF8();

    if (begin == end)
        return {};

    if (*begin == '+') // from_chars takes no plus sign
        if (++begin == end || *begin == '-')
            return {};

    constexpr auto lo = std::numeric_limits<juce::int32>::min();
    constexpr auto hi = std::numeric_limits<juce::int32>::max();

    long long whole = 0;
    if (const auto r = std::from_chars (begin, end, whole); r.ptr == end)
    {
        if (r.ec != std::errc() || whole < lo || whole > hi)
            return {};
        return (juce::int32) whole;
    }

    double number = 0.0;
    const auto r = std::from_chars (begin, end, number);
    if (r.ec != std::errc() || r.ptr != end || ! std::isfinite (number)
        || number != std::trunc (number) || number < lo || number > hi)
        return {};

    return (juce::int32) number;
}

} // namespace mg
