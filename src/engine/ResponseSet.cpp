/*
 * Serves the embedded library's responses for each layout, decoding each distinct embedded
 * response at most once while any set still holds it. One process-wide source keeps, under a
 * mutex, a map from content key to weak pointer. getResponseSet reuses a live decoding or decodes
 * anew, then prunes entries whose responses every holder has released.
 */
#include "engine/ResponseSet.h"

#include "engine/EarlyResponseGrid.h"
#include "engine/IrLibrary.h"

#include <map>
#include <mutex>
#include <stdexcept>

namespace quorvane
{
namespace
{
class BuiltInResponseSource final : public IResponseSource
{
public:
    ResponseSet getResponseSet (SpeakerLayoutID id) const override
    {
        const auto& list = GetIRBinaryListOf (id);

        ResponseSet set;
        set.identity = "built-in/" + getSpeakerLayout (id).name.toStdString();

        const std::lock_guard lock (mutex);
        for (const auto& ir : list)
        {
            const auto key = embeddedResponseKey (ir);
            // For a new key, operator[] inserts an empty weak pointer whose lock() gives null, so
            // the new key falls through to decoding.
            auto response = decoded[key].lock();

            if (response == nullptr)
            {
                response = decodeEmbeddedResponse (ir);
                decoded[key] = response;
            }

            set.speakers.push_back (std::move (response));
        }

        // Entries are kept only while some set holds them; dropping expired ones keeps the map
        // from growing with keys that are no longer used.
        for (auto it = decoded.begin(); it != decoded.end();)
            it = it->second.expired() ? decoded.erase (it) : std::next (it);

        return set;
    }

    std::shared_ptr<const IDirectionalSource> getDirectionalSource() const override { return getBuiltInDirectionalSource(); }

private:
    mutable std::mutex mutex;
    mutable std::map<std::string, std::weak_ptr<const EarResponses>> decoded;
};
} // namespace

std::shared_ptr<const IResponseSource> getBuiltInResponseSource()
{
    static const auto source = std::make_shared<const BuiltInResponseSource>();
    return source;
}

ResponseSet getBuiltInResponses (SpeakerLayoutID id)
{
    return getBuiltInResponseSource()->getResponseSet (id);
}

} // namespace quorvane
