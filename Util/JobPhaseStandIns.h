#pragma once

// Stand-ins for the backup phases that are not built yet: the shadow copies and their release,
// the inventory and data upload, the validation and the backup summary. Each logs what it stands
// for. None reports a success it did not have: the uploads and the validation fail the job with
// their own codes, so a backup made with them never counts as completed.
void DoShadowCopy();
void DoReleaseShadowCopies();
void DoUploadInventory();
void DoUploadData();
void DoValidateInventory();
void ShowJobSummary();
