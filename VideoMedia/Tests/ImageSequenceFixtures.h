#pragma once
// A numbered image sequence made by the outside image tool in a scratch folder, discovered, with
// its sidecar in a scratch folder of its own.

#include "ImageSequenceMedia.h"

#include "TestScratch.h"
#include "ToolOutput.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace
{

std::string frameName(const std::string& prefix, int frame, const std::string& ext)
{
    char number[16];
    std::snprintf(number, sizeof number, "%04d", frame);
    return prefix + number + "." + ext;
}

// A sequence over the frames already in the folder.
struct Sequence {
    lwtest::ScratchDir frames, sidecars;
    std::shared_ptr<ImageSequenceMedia> media;
    QUrl url;
    int firstNumber = 1; // the number of the first frame made

    void discover()
    {
        url = ImageSequenceMedia::createImageSequenceURL(
            QUrl::fromLocalFile(QString::fromStdString(frames.path().string())), sidecars.path().string());
        ASSERT_FALSE(url.isEmpty());
        media = ImageSequenceMedia::initWithURL(url);
        ASSERT_TRUE(media);
    }
    // The outside tool makes each frame from the recipe (its size and content options): 10-bit
    // DPX, 8-bit TIFF, both opaque RGB.
    void make(const std::string& ext, std::vector<std::string> recipes)
    {
        const std::string depth = ext == "dpx" ? " -type TrueColor -depth 10" : " -type TrueColor -depth 8";
        for (std::size_t i = 0; i < recipes.size(); ++i)
            lwtest::commandOutput("convert " + recipes[i] + depth + " '"
                + (frames / frameName("shot_", firstNumber + int(i), ext)).string() + "'");
        discover();
    }
    std::string framePath(int frame, const std::string& ext) const
    {
        return (frames / frameName("shot_", frame, ext)).string();
    }
    // Rewrites the sidecar with a Python statement over its dictionary d.
    void editSidecar(const std::string& statement)
    {
        lwtest::commandOutput(
            "python3 -c 'import plistlib,sys; p=sys.argv[1]; d=plistlib.load(open(p,\"rb\")); " + statement
            + "; plistlib.dump(d, open(p,\"wb\"))' '" + url.path().toStdString() + "'");
        media = ImageSequenceMedia::initWithURL(url);
    }
};

} // namespace
