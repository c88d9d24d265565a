/*
 * Runs one step of the harvest and turns the exceptions it knows into a HarvestFailure value; any
 * other exception passes through to the caller, and a step that returns normally gives None.
 */
#include "harvestfailure.h"

#include "base64.h"
#include "database.h"
#include "domsnapshot.h"

HarvestFailure HarvestFailure::of(const std::function<void()> &step)
{
    try {
        step();
    } catch (const DbError &e) {
        return HarvestFailure{e.cannotHeal() ? StoreUnusable : StoreError, e.text()};
    } catch (const DomError &e) {
        return HarvestFailure{PageError, e.text()};
    } catch (const Base64::DecodeError &e) {
        return HarvestFailure{UndecodableModel, QString::fromStdString(e.what())};
    } catch (const EmptyQueue &) {
        return HarvestFailure{NothingToHarvest, QString()};
    }
    return HarvestFailure();
}
