/*
 * Hands each shared component that the entry finished installing to every queued product, whose
 * downloader skips its hash and whose installer counts it as installed.
 */
#include "updatemanager/src/manager/SharedComponents.h"

#include "updatemanager/src/records/ProductState.h"

namespace Brivane::UpdateManager
{
void ShareInstalledComponents(const ProductInfo& entry, const std::vector<ProductInfo*>& queued)
{
    for (const InstallerComponent& component : entry.installer.GetComponents())
    {
        if (!component.sharedComponent || component.state != ProductState::InstallComplete)
            continue;
        for (ProductInfo* other : queued)
        {
            // A queued product without a downloader yet still gets the installed component
            // recorded.
            if (other->downloader)
                other->downloader->SkipItem(component.hash);
            other->installer.AddInstalledComponent(component.hash);
        }
    }
}
} // namespace Brivane::UpdateManager
