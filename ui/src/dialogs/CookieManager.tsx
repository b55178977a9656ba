import { Modal } from '../components/Modal';

export interface CookieManagerProps {
  isOpen: boolean;
  onClose: () => void;
}

// Placeholder until this dialog lands.
export function CookieManager({ isOpen, onClose }: CookieManagerProps) {
  return <Modal isOpen={isOpen} onClose={onClose} title="Manage Cookies (Cookie Jar)" testId="dialog-cookies" />;
}
