// The root: chooses the screen from the root state and runs the start-up flow once.
import { useEffect } from "react";
import { keepFocus } from "../lib/focus";
import { SignInScreen } from "../signin";
import { useAppSelector, useAppStore } from "../state/appContext";
import { MainScreen } from "./MainScreen";
import { changeServer, runStartup, signedIn } from "../state/rootOps";
import { ConnectionErrorScreen, GatewaySetupScreen, LoadingScreen } from "./StartScreens";

export function App() {
  const store = useAppStore();
  const app = useAppSelector((s) => s.app);
  const locked = useAppSelector((s) => s.locked);
  const gatewayAddress = useAppSelector((s) => s.gatewayAddress);
  useEffect(() => {
    void runStartup(store);
  }, [store]);
  // A control that disappears with the focus hands it on instead of dropping it to the page.
  useEffect(() => keepFocus(), []);
  switch (app.kind) {
    case "loading":
      return <LoadingScreen />;
    case "config_error":
      return locked ? (
        <ConnectionErrorScreen message={app.message} />
      ) : (
        <GatewaySetupScreen message={app.message} />
      );
    case "signed_out":
      return (
        <SignInScreen
          initialError={app.error}
          gatewayUrl={gatewayAddress}
          locked={locked}
          onSignedIn={(account) => signedIn(store, account)}
          onChangeServer={() => void changeServer(store)}
        />
      );
    case "ready":
      return <MainScreen account={app.account} />;
  }
}
