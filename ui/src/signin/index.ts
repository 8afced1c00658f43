// What the shell takes from the sign-in card.
export { SignInScreen } from "./SignInScreen";
