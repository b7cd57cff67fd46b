#include "engine/GeneratedResponseSet.h"

#include <gtest/gtest.h>

using namespace quorvane;

namespace
{
std::shared_ptr<const GeneratedResponse> response (float left, float right)
{
    auto r = std::make_shared<GeneratedResponse>();
    r->ears = { std::vector<float> { left, 0.5f * left, 0.0f }, std::vector<float> { right, 0.0f, -0.25f * right } };
    return r;
}
} // namespace

// The renderer gets one pair per speaker with the generator's samples and rate; speakers sharing a
// response share one pair, and the keys follow the samples and the rate: equal responses made
// apart share a key (the cache converts them once), different ones never do.
TEST (GeneratedResponseSet, OnePairPerSpeakerKeyedByItsSamples)
{
    const auto front = response (1.0f, 0.8f);
    GeneratedResponses made;
    made.sampleRate = 48000.0;
    made.speakers = { front, response (0.3f, 0.9f), front, response (1.0f, 0.8f) };

    const auto set = makeResponseSet (made, "own/7.1.4");
    EXPECT_EQ (set.identity, "own/7.1.4");
    ASSERT_EQ (set.speakers.size(), 4u);
    EXPECT_EQ (set.speakers[0], set.speakers[2]);
    EXPECT_NE (set.speakers[0], set.speakers[3]) << "made apart";
    EXPECT_EQ (set.speakers[0]->key, set.speakers[3]->key) << "but equal";
    EXPECT_NE (set.speakers[0]->key, set.speakers[1]->key);

    for (std::size_t p = 0; p < 4; ++p)
    {
        const auto& ears = set.speakers[p]->ears;
        EXPECT_EQ (set.speakers[p]->sampleRate, 48000.0);
        ASSERT_EQ (ears.getNumChannels(), 2);
        ASSERT_EQ (ears.getNumSamples(), 3);
        for (int ear = 0; ear < 2; ++ear)
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ (ears.getSample (ear, i), made.speakers[p]->ears[static_cast<std::size_t> (ear)][static_cast<std::size_t> (i)]);
    }

    made.sampleRate = 96000.0;
    EXPECT_NE (makeResponseSet (made, "own/7.1.4").speakers[0]->key, set.speakers[0]->key) << "another rate";
}
