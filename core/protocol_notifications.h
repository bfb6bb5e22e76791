// The notifications of the platform's power protocols, registered at the
// end of the initialisation sequence: boost and the application processors
// off and on again.
#pragma once

// Registers the table's notifications in order; those of the boost callbacks
// and of ApEnableCallback only on family 15h models 60h-6Fh.
void RegisterProtocolNotifications();
