/*
 * Works out result paths from names alone, and tells by device and inode which files are inputs.
 * PlanOutputs joins folder, stem and extension for each input and marks repeated paths. InputFiles
 * gathers its identities once, when built, and later lookups only read them.
 */
#include "batch/OutputNames.h"

#include <map>
#include <sys/stat.h>

namespace Batch
{
namespace
{
// The last component of a path, as given.
wxString NameOf(const wxString& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == wxString::npos ? path : path.substr(slash + 1);
}

// The name without its last extension; a leading dot (".profile") starts a
// name, not an extension.
wxString WithoutExtension(const wxString& name)
{
    const size_t dot = name.find_last_of('.');
    return dot == wxString::npos || dot == 0 ? name : name.substr(0, dot);
}

wxString ExtensionOf(const wxString& name)
{
    const size_t dot = name.find_last_of('.');
    return dot == wxString::npos || dot == 0 ? wxString() : name.substr(dot + 1).Lower();
}
} // namespace

wxString OutputExtension(Format format, const wxString& input)
{
    switch (format)
    {
    case Format::Jpeg:
        return "jpg";
    case Format::Png:
        return "png";
    case Format::Bmp:
        return "bmp";
    case Format::Webp:
        return "webp";
    case Format::Avif:
        return "avif";
    case Format::Same:
        break;
    }
    // Only Same gets here: a.JPEG and a.gif both give jpg, so in one batch they plan the same
    // path.
    const wxString ext = ExtensionOf(NameOf(input));
    if (ext == "jpg" || ext == "jpeg" || ext == "jpe")
        return "jpg";
    for (const char* kept : {"png", "bmp", "webp", "avif"})
        if (ext == kept)
            return kept;
    return "jpg";
}

wxString OutputPath(const wxString& folder, const wxString& input, Format format)
{
    wxString path = folder;
    // An empty folder gets no slash, which would make the result's path start at the root.
    if (!path.empty() && !path.EndsWith("/"))
        path += '/';
    return path + WithoutExtension(NameOf(input)) + '.' + OutputExtension(format, input);
}

std::vector<PlannedOutput> PlanOutputs(const wxString& folder, const std::vector<wxString>& inputs,
                                       Format format)
{
    std::vector<PlannedOutput> planned(inputs.size());
    std::map<wxString, long> first;
    for (size_t i = 0; i < inputs.size(); ++i)
    {
        planned[i].path = OutputPath(folder, inputs[i], format);
        // emplace leaves an existing entry alone, so later repeats all point to the first:
        // x/a.png, y/a.png and z/a.png get -1, 0 and 0.
        const auto taken = first.emplace(planned[i].path, long(i));
        if (!taken.second)
            planned[i].earlier = taken.first->second;
    }
    return planned;
}

InputFiles::InputFiles(const std::vector<wxString>& inputs)
{
    for (const wxString& input : inputs)
    {
        struct stat st;
        // stat follows links, so a link is entered as its target; an input it fails on is left
        // out.
        if (::stat(input.fn_str(), &st) == 0)
            m_ids.emplace(st.st_dev, st.st_ino);
    }
}

bool InputFiles::Holds(const wxString& path) const
{
    return HoldsFileNamed(std::string(path.fn_str()));
}

bool InputFiles::HoldsFileNamed(const std::string& bytes) const
{
    struct stat st;
    // Any stat failure, such as a path that does not exist yet, answers false.
    return ::stat(bytes.c_str(), &st) == 0 && m_ids.count({st.st_dev, st.st_ino}) != 0;
}
} // namespace Batch
