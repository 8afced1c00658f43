// The root: chooses the screen from the root state and runs the start-up flow once.
import { useEffect } from "react";
import { SignInScreen } from "../signin/SignInScreen";
import { useApp } from "./appContext";
import { MainScreen } from "./MainScreen";
import { changeServer, runStartup, signedIn } from "./rootOps";
import { ConnectionErrorScreen, GatewaySetupScreen, LoadingScreen } from "./StartScreens";

export function App() {
  const { state, store } = useApp();
  useEffect(() => {
    void runStartup(store);
  }, [store]);
  const app = state.app;
  switch (app.kind) {
    case "loading":
      return <LoadingScreen />;
    case "config_error":
      return state.locked ? (
        <ConnectionErrorScreen message={app.message} />
      ) : (
        <GatewaySetupScreen message={app.message} />
      );
    case "signed_out":
      return (
        <SignInScreen
          initialError={app.error}
          gatewayUrl={state.gatewayAddress}
          locked={state.locked}
          onSignedIn={(account) => signedIn(store, account)}
          onChangeServer={() => void changeServer(store)}
        />
      );
    case "ready":
      return <MainScreen account={app.account} />;
  }
}
