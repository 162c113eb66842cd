// The configuration server as an in-process server library
// (IviConfigServer.so): the library that the registry names for the store
// class once a store is registered (ivicfg-store register), so that every
// process creates the store class through CoCreateInstance. It exports only
// DllGetClassObject; without DllCanUnloadNow it stays loaded once loaded.
#include "ivicfg/server.h"
#include "platform/inproc_server.h"

HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    return kvx::ivicfg::GetClassObject(rclsid, riid, ppv);
}
